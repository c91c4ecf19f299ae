// The account dialogs in Chromium over the gallery's scripted service: the browser's own form
// checks, focus, the stacked confirmation, a change that outlives its dialog.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browser_session } from "./session";

const session = browser_session("policy");

type Call = { path: string; method: string; body: unknown };
const calls = (page: Page) => page.evaluate(() => (window as unknown as { __accountCalls: Call[] }).__accountCalls);
const puts = async (page: Page) => (await calls(page)).filter((call) => call.method === "PUT");
const release = (page: Page) => page.evaluate(() => (window as unknown as { __releaseAccountChange: () => void }).__releaseAccountChange());
const modal = (page: Page, title: string) => page.locator("dialog[open]").filter({ has: page.locator("h2", { hasText: title }) });

async function open(query: string) {
  const opened = await session.open({ query: `scene=account&${query}` });
  return opened;
}

describe("login-name dialog", () => {
  it("changes the name through the stacked confirmation; the page hears of it", async () => {
    const { page, violations } = await open("dialog=login-name");
    const form = modal(page, "修改登录账号");
    const input = page.getByLabel("新登录账号");
    await expect.poll(() => input.isEnabled()).toBe(true);
    expect(await input.inputValue()).toBe("linxiaoyu");
    expect(await Promise.all(["autocomplete", "autocapitalize", "spellcheck"].map((name) => input.getAttribute(name)))).toEqual(["off", "off", "false"]);
    const submit = form.getByRole("button", { name: "确认修改" });
    expect(await submit.isDisabled()).toBe(true);

    await input.fill("admin2026");
    await input.press("Enter");
    await form.getByText("登录账号包含不允许使用的词语，请更换登录账号").waitFor();
    expect(await puts(page)).toEqual([]);

    await input.fill("XiaoYu2026");
    await input.press("Enter");
    const confirm = modal(page, "确认修改登录账号");
    await confirm.getByText("确定将登录账号修改为 @XiaoYu2026 吗？修改成功后，30天才能再次修改登录账号。原登录账号将锁定保护7天。").waitFor();
    await confirm.getByRole("button", { name: "确认修改" }).click();
    await form.waitFor({ state: "detached" });
    expect(await page.getByTestId("username").textContent()).toBe("@XiaoYu2026");
    expect(await puts(page)).toEqual([{ path: "/auth/username", method: "PUT", body: { username: "XiaoYu2026" } }]);
    expect(await violations()).toEqual([]);
  });

  it("inside the 30 days the field and the button stay disabled and the days are shown", async () => {
    const { page } = await open("dialog=login-name&changed=29.9");
    const form = modal(page, "修改登录账号");
    await form.getByText("还需 1 天才能修改登录账号").waitFor();
    expect([await page.getByLabel("新登录账号").isDisabled(), await form.getByRole("button", { name: "确认修改" }).isDisabled()]).toEqual([true, true]);
  });
});

describe("password dialog", () => {
  it("focuses the old password; the browser stops a short new one; local checks send nothing", async () => {
    const { page } = await open("dialog=password");
    const old_password = page.getByLabel("旧密码");
    await expect.poll(() => old_password.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await old_password.getAttribute("autocomplete")).toBe("current-password");
    const fill = async (old: string, next: string, again: string) => {
      await old_password.fill(old);
      await page.getByLabel("新密码", { exact: true }).fill(next);
      await page.getByLabel("确认新密码").fill(again);
      await page.getByRole("button", { name: "确认修改" }).click();
    };
    await fill("old-pass", "short", "short");
    expect(await page.getByLabel("新密码", { exact: true }).evaluate((element) => (element as HTMLInputElement).validity.tooShort)).toBe(true);
    expect(await page.locator(".ui-notice-danger").count()).toBe(0);
    await fill("old-pass", "      ", "      ");
    await page.getByText("新密码不能与旧密码相同或仅包含空格").waitFor();
    expect(await calls(page)).toEqual([]);
  });

  it("'取消' closes the dialog while the change runs; its success still brings the notice", async () => {
    const { page } = await open("dialog=password&hold=1");
    const dialog = modal(page, "修改密码");
    await page.getByLabel("旧密码").fill("old-pass");
    await page.getByLabel("新密码", { exact: true }).fill("new-pass");
    await page.getByLabel("确认新密码").fill("new-pass");
    await dialog.getByRole("button", { name: "确认修改" }).click();
    await dialog.getByRole("button", { name: "修改中…" }).waitFor();
    // Busy: Escape does nothing, the close button is off, "取消" works.
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole("button", { name: "取消" }).click();
    await dialog.waitFor({ state: "detached" });
    await expect.poll(async () => (await puts(page)).length).toBe(1);
    await release(page);
    const notice = modal(page, "修改成功");
    await notice.getByText("密码修改成功。").waitFor();
    await notice.getByRole("button", { name: "知道了" }).click();
    await notice.waitFor({ state: "detached" });
  });

  it("a refusal keeps the input and shows its text above the fields", async () => {
    const { page } = await open("dialog=password&refuse=incorrect_password");
    await page.getByLabel("旧密码").fill("wrong-pass");
    await page.getByLabel("新密码", { exact: true }).fill("new-pass");
    await page.getByLabel("确认新密码").fill("new-pass");
    await page.getByRole("button", { name: "确认修改" }).click();
    await page.getByText("旧密码不正确，请重新输入").waitFor();
    expect(await page.getByLabel("旧密码").inputValue()).toBe("wrong-pass");
  });
});

describe("security-question dialog", () => {
  it("asks the browser for a choice first, then sends the trimmed answer and shows the notice", async () => {
    const { page } = await open("dialog=security");
    const dialog = modal(page, "修改密码保护");
    const question = page.getByLabel("新的密保问题");
    expect(await question.evaluate((element) => [...(element as HTMLSelectElement).options].map((option) => option.textContent))).toEqual([
      "请选择新的密保问题",
      "你最喜欢的颜色是什么？",
      "你小时候的昵称是什么？",
      "你的第一只宠物叫什么名字？",
      "你出生的城市是哪里？",
      "你就读的小学叫什么名字？",
      "你小时候最好的朋友叫什么名字？",
      "你第一次旅行去的是哪个城市？",
    ]);
    await page.getByLabel("新的密保答案").fill("  蓝色 ");
    await page.getByLabel("当前密码").fill("demo-pass");
    await dialog.getByRole("button", { name: "确认修改" }).click();
    expect(await question.evaluate((element) => (element as HTMLSelectElement).validity.valueMissing)).toBe(true);
    expect(await calls(page)).toEqual([]);

    await question.selectOption("你最喜欢的颜色是什么？");
    await dialog.getByRole("button", { name: "确认修改" }).click();
    await modal(page, "修改成功").getByText("密码保护修改成功。").waitFor();
    expect(await puts(page)).toEqual([
      { path: "/auth/recovery", method: "PUT", body: { currentPassword: "demo-pass", recoveryQuestion: "你最喜欢的颜色是什么？", recoveryAnswer: "蓝色" } },
    ]);
  });
});
