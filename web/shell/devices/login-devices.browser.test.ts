// The login-devices dialog in Chromium against a private stand-in: the list in reply order, the
// partial removal of all others, signing out for the current session, and a failing list.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../../testing/standin-pages";

const PAGE = "shell/devices/test-pages/login-devices";

const env = standin_pages([PAGE]);

let next_account = 20_100;

/** A fresh account signed in on the test page, with the dialog's button ready. */
async function signed_in(): Promise<{ page: Page; account: string; sessionId: string }> {
  const account = String(next_account++);
  const password = `password-${account}`;
  await env.standin.control.seed({ users: [{ accountNumber: account, displayName: `用户${account}`, password }] });
  const { page } = await env.pages.open(PAGE, { service: env.standin.url, account, password });
  const sessionId = await page.evaluate(() => window.__session.sessionId);
  return { page, account, sessionId };
}

const dialog = (page: Page) => page.locator("dialog[open].login-devices-modal");
const rows = (page: Page) => dialog(page).locator(".login-device-row");
const live_sessions = async (account: string) =>
  (await env.standin.control.users()).users.find((user) => user.accountNumber === account)!.sessions.map((session) => session.id);

describe.skipIf(!env.ready)("login devices in a browser", () => {
  beforeAll(async () => {
    await env.start();
  }, 120_000);
  afterAll(() => env.stop());

  it("lists four sessions in reply order: the current one, an unnamed LINUX one with the monitor icon, and two more", async () => {
    const { page, account } = await signed_in();
    const soon = new Date(Date.now() + 90 * 60_000).toISOString();
    await env.standin.control.addSession({ accountNumber: account, deviceName: "", platform: "LINUX", createdAt: "2026-01-02T03:04:05Z", expiresAt: soon });
    await env.standin.control.addSession({ accountNumber: account, deviceName: "办公室电脑", platform: "WINDOWS" });
    await env.standin.control.addSession({ accountNumber: account, deviceName: "家里的 Mac", platform: "MACOS" });
    await page.getByRole("button", { name: "管理登录设备" }).click();
    await expect.poll(() => rows(page).count()).toBe(4);
    const shown = await rows(page).evaluateAll((items) =>
      items.map((item) => ({
        heading: item.querySelector(".login-device-heading")!.textContent,
        icon: item.querySelector("svg.login-device-icon")!.getAttribute("class")!.split(" ").find((name) => /^lucide-(?!icon)/.test(name)),
        remove: item.querySelector(".login-device-remove")!.getAttribute("aria-label"),
      })),
    );
    expect(shown).toEqual([
      { heading: "Linux (测试页)LINUX当前设备", icon: "lucide-monitor", remove: "删除 Linux (测试页) 的登录会话" },
      { heading: "未命名设备LINUX", icon: "lucide-monitor", remove: "删除 未命名设备 的登录会话" },
      { heading: "办公室电脑Windows", icon: "lucide-monitor", remove: "删除 办公室电脑 的登录会话" },
      { heading: "家里的 MacmacOS", icon: "lucide-laptop", remove: "删除 家里的 Mac 的登录会话" },
    ]);
    const times = rows(page).nth(1).locator(".login-device-times span");
    await expect(times.first().textContent()).resolves.toMatch(/^登录时间：2026\/01\/02 \d\d:04:05$/);
    await expect(times.nth(1).textContent()).resolves.toBe("2小时后过期");
    await expect(times.nth(1).getAttribute("title")).resolves.toMatch(/^到期时间：\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d$/);
  });

  it("remove-all with one DELETE failing: two rows go, one stays with the partial text, and the service ended those two", async () => {
    const { page, account, sessionId } = await signed_in();
    const ids = [];
    for (const name of ["一号", "二号", "三号"]) ids.push((await env.standin.control.addSession({ accountNumber: account, deviceName: name, platform: "WEB" })).id);
    await env.standin.control.queueFailure({ path: `/sessions/${ids[1]}`, method: "DELETE", status: 500 });
    await page.getByRole("button", { name: "管理登录设备" }).click();
    await expect.poll(() => rows(page).count()).toBe(4);
    await dialog(page).getByRole("button", { name: "删除除当前设备之外的所有设备会话" }).click();
    const confirm = page.locator("dialog[open]").filter({ hasText: "删除其他所有设备？" });
    await expect(confirm.locator(".ui-modal-heading p").textContent()).resolves.toBe(
      "这将删除除当前设备之外的所有设备会话，其他设备需要重新登录。当前设备不受影响。",
    );
    await confirm.getByRole("button", { name: "全部删除" }).click();
    await confirm.getByText("部分会话删除失败，请检查网络后重试").waitFor();
    expect(await rows(page).locator("strong").allTextContents()).toEqual(["Linux (测试页)", "二号"]);
    expect((await live_sessions(account)).sort()).toEqual([sessionId, ids[1]].sort());
  });

  it("choosing the current session signs out and sends no DELETE", async () => {
    const { page, account } = await signed_in();
    await env.standin.control.addSession({ accountNumber: account, deviceName: "平板", platform: "ANDROID" });
    await page.getByRole("button", { name: "管理登录设备" }).click();
    await expect.poll(() => rows(page).count()).toBe(2);
    await env.standin.control.resetCounters();
    await rows(page).first().getByRole("button", { name: "删除 Linux (测试页) 的登录会话" }).click();
    const confirm = page.locator("dialog[open]").filter({ hasText: "退出当前设备？" });
    await expect(confirm.locator(".ui-modal-heading p").textContent()).resolves.toBe("这将退出当前登录并清除当前设备的记住登录信息。");
    await confirm.getByRole("button", { name: "退出登录" }).click();
    await expect.poll(() => page.evaluate(() => window.__signOuts)).toBe(1);
    // The sign-out's logout request may still be on its way when the page has counted it.
    await expect.poll(async () => (await env.standin.control.counters())["POST /auth/logout"]).toBe(1);
    const counters = await env.standin.control.counters();
    expect(Object.keys(counters).filter((key) => key.startsWith("DELETE"))).toEqual([]);
    expect(await live_sessions(account)).toHaveLength(1);
  });

  it("a failing list offers a reload; with only the current session the remove-all button is unusable", async () => {
    const { page } = await signed_in();
    await env.standin.control.queueFailure({ path: "/sessions", method: "GET", kind: "503" });
    await page.getByRole("button", { name: "管理登录设备" }).click();
    await dialog(page).getByText("无法加载登录设备，请检查网络后重试").waitFor();
    const remove_all = dialog(page).getByRole("button", { name: "删除除当前设备之外的所有设备会话" });
    expect(await remove_all.isDisabled()).toBe(true);
    await dialog(page).getByRole("button", { name: "重新加载" }).click();
    await expect.poll(() => rows(page).count()).toBe(1);
    await expect(dialog(page).getByText("无法加载登录设备，请检查网络后重试").count()).resolves.toBe(0);
    expect(await remove_all.isDisabled()).toBe(true);
    expect(await remove_all.getAttribute("title")).toBe("全部删除");
  });
});
