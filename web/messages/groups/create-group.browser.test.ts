// Creating a group in Chromium against a private stand-in: search, two contacts, the picture
// cycled from 9 to 1, an invalid name's hint, and the new group with three members.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { standin_pages } from "../../testing/standin-pages";

const PAGE = "messages/groups/test-pages/create-group";
const env = standin_pages([PAGE]);

describe.skipIf(!env.ready)("creating a group in a browser", () => {
  beforeAll(async () => {
    await env.start();
    await env.standin.control.seed({
      users: [
        { accountNumber: "54001", displayName: "群主甲", password: "pw-create-1" },
        { accountNumber: "54002", displayName: "林一", password: "pw-create-2" },
        { accountNumber: "54003", displayName: "陈二", password: "pw-create-3" },
        { accountNumber: "54004", displayName: "王三", password: "pw-create-4" },
      ],
      contacts: [
        ["54001", "54002"],
        ["54001", "54003"],
        ["54001", "54004"],
      ],
    } as never);
  }, 120_000);
  afterAll(() => env.stop());

  it("searches, picks two contacts, cycles the picture, checks the name and creates the group", async () => {
    const { page } = await env.pages.open(PAGE, { service: env.standin.url, account: "54001", password: "pw-create-1" });
    const dialog = page.locator("dialog[open].create-group-dialog");
    await expect.poll(() => dialog.locator(".create-group-contact-list .ui-selection-option").count(), { timeout: 20_000 }).toBe(3);
    await expect.poll(() => dialog.textContent()).toContain("3 位可邀请");

    const search = dialog.getByRole("searchbox", { name: "搜索姓名或号码" });
    await search.fill("54002");
    await expect.poll(() => dialog.locator(".create-group-contact-list .ui-selection-option").count()).toBe(1);
    await dialog.locator(".create-group-contact-list .ui-selection-option").first().click();
    await search.fill("陈");
    await dialog.locator(".create-group-contact-list .ui-selection-option").first().click();
    await search.fill("");
    await expect.poll(() => dialog.textContent()).toContain("3/5000 人");

    const avatar = dialog.locator(".create-group-avatar");
    for (let i = 0; i < 9 && (await avatar.getAttribute("data-avatar")) !== "9"; i++) await avatar.click();
    expect(await avatar.getAttribute("data-avatar")).toBe("9");
    await avatar.click();
    expect(await avatar.getAttribute("data-avatar")).toBe("1");

    const name = dialog.locator(".create-group-identity input");
    await name.fill("甲");
    await expect.poll(() => dialog.textContent()).toContain("群名称须为 2～32 个可见字符（首尾空白不计）");
    await name.fill(" 周末一起玩 ");
    await dialog.getByRole("button", { name: "创建", exact: true }).click();
    await expect.poll(() => page.evaluate(() => window.__created), { timeout: 20_000 }).toMatchObject({ members: 3 });

    const id = (await page.evaluate(() => window.__created!.id)) as string;
    const owner = await env.standin.signIn("54001", "pw-create-1");
    const list = (await env.standin.api(owner.accessToken, "GET", "/conversations")).body.conversations as { id: string; group?: { name: string; avatarId: number } }[];
    expect(list.find((c) => c.id === id)?.group).toMatchObject({ name: "周末一起玩", avatarId: 1 });
  }, 120_000);
});
