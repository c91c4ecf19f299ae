// The conversation list in Chromium against a private stand-in: the unread badge, names that look
// like markup, the chat menu by right click, by keys and by touch hold, the clear-history
// confirmation with its running and failed states, and 1,000 entries drawn as a scrolled window.
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestPages } from "../../testing/serve";
import { standin_pages } from "../../testing/standin-pages";

const env = standin_pages(["conversation-list"]);

let next_account = 30_100;

interface Seeded {
  account: string;
  password: string;
  busy: string;
  group: string;
  quiet: string;
}

/** `count` account numbers no earlier seed used. */
function fresh_accounts(count: number): string[] {
  const accounts = Array.from({ length: count }, (_, i) => String(next_account + i));
  next_account += count;
  return accounts;
}

const password_of = (account: string): string => `password-${account}`;
const user = (account: string, displayName: string) => ({ accountNumber: account, displayName, password: password_of(account) });

/** A fresh account with a busy direct conversation (150 unread), a group named like markup and a quiet direct one. */
async function seed(): Promise<Seeded> {
  const [me, b, c] = fresh_accounts(3) as [string, string, string];
  const seeded = await env.standin.control.seed({
    users: [user(me, "我"), user(b, "乙"), user(c, "<i>丙</i>")],
    contacts: [
      [me, b],
      [me, c],
    ],
    conversations: [
      { kind: "direct", members: [me, c], messages: [{ from: c, text: "安静" }] },
      { kind: "group", name: "<b>粗体</b>群", members: [{ account: me, role: "OWNER" }, b, c], messages: [{ from: c, text: '<img src="x" onerror="window.__xss=1">' }] },
      { kind: "direct", members: [me, b], messages: Array.from({ length: 150 }, (_, i) => ({ from: b, text: `第${i + 1}条` })) },
    ],
  });
  const [quiet, group, busy] = seeded.conversations as [string, string, string];
  return { account: me, password: password_of(me), busy, group, quiet };
}

/** A fresh account in `count` groups of one message each. */
async function seed_many(count: number): Promise<{ account: string; password: string; ids: string[] }> {
  const [me, b] = fresh_accounts(2) as [string, string];
  const seeded = await env.standin.control.seed({
    users: [user(me, "我"), user(b, "乙")],
    contacts: [[me, b]],
    conversations: Array.from({ length: count }, (_, i) => ({ kind: "group" as const, name: `讨论组 ${i + 1}`, members: [{ account: me, role: "OWNER" as const }, b], messages: [{ from: b, text: `第${i + 1}组的消息` }] })),
  });
  return { account: me, password: password_of(me), ids: seeded.conversations };
}

const drawn_ids = (page: Page): Promise<string[]> => page.locator(".conversation-item").evaluateAll((all) => all.map((e) => (e as HTMLElement).dataset.conversationId!));
/** Scrolls the list to `top` and waits for the frame that redraws its window. */
async function scroll_list(page: Page, top: number): Promise<void> {
  await page.locator("nav.conversation-list").evaluate((nav, top) => {
    nav.scrollTop = top;
    nav.dispatchEvent(new Event("scroll"));
  }, top);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

const entry = (page: Page, id: string): Locator => page.locator(`.conversation-item[data-conversation-id="${id}"]`);
const menu = (page: Page) => page.locator('.message-menu[aria-label="聊天菜单"]');
const dialog = (page: Page) => page.locator("dialog[open]").filter({ hasText: "删除聊天记录" });

async function open_list(s: Seeded, options?: Parameters<TestPages["open"]>[2], prepare?: Parameters<TestPages["open"]>[3]): Promise<Page> {
  const { page } = await env.pages.open("conversation-list", { service: env.standin.url, account: s.account, password: s.password }, options, prepare);
  await entry(page, s.busy).waitFor();
  return page;
}

describe.skipIf(!env.ready)("conversation list in a browser", () => {
  let seeded: Seeded;
  beforeAll(async () => {
    await env.start();
    seeded = await seed();
  }, 120_000);
  afterAll(() => env.stop());

  it("shows 99+ for 150 unread messages with the count in its label; names and previews that look like markup stay text", async () => {
    const page = await open_list(seeded);
    const badge = entry(page, seeded.busy).locator(".conversation-unread");
    expect(await badge.textContent()).toBe("99+");
    expect(await badge.getAttribute("aria-label")).toBe("150 条未读消息");
    const group = entry(page, seeded.group);
    expect(await group.locator(".conversation-title").textContent()).toBe("<b>粗体</b>群");
    expect(await group.locator(".conversation-preview").textContent()).toBe('<i>丙</i>：<img src="x" onerror="window.__xss=1">');
    expect(await page.locator(".conversation-list b, .conversation-list i, .conversation-preview img").count()).toBe(0);
    expect(await page.evaluate(() => (window as { __xss?: number }).__xss)).toBeUndefined();
    expect(await entry(page, seeded.quiet).locator(".conversation-title").textContent()).toBe("<i>丙</i>");
  });

  it("opens the chat menu by right click with its five entries; 查看详情 asks for the details", async () => {
    const page = await open_list(seeded);
    await entry(page, seeded.group).click({ button: "right" });
    await menu(page).waitFor();
    expect(await menu(page).locator(".message-menu-item").allTextContents()).toEqual(["查看详情", "置顶聊天", "消息免打扰", "从列表中移除", "删除聊天记录"]);
    await menu(page).getByRole("menuitem", { name: "查看详情" }).click();
    await menu(page).waitFor({ state: "detached" });
    expect(await page.evaluate(() => window.__list.details)).toEqual([seeded.group]);
  });

  it("opens the menu by Shift+F10 and by the ContextMenu key 16 px into the entry at its middle", async () => {
    const page = await open_list(seeded);
    const target = entry(page, seeded.quiet);
    const box = (await target.boundingBox())!;
    for (const key of ["Shift+F10", "ContextMenu"]) {
      await target.focus();
      await page.keyboard.press(key);
      await menu(page).waitFor();
      await page.waitForFunction(() => getComputedStyle(document.querySelector(".message-menu")!).visibility !== "hidden");
      const placed = (await menu(page).boundingBox())!;
      expect([Math.round(placed.x), Math.round(placed.y)], key).toEqual([Math.round(box.x + 16), Math.round(box.y + box.height / 2)]);
      await page.keyboard.press("Escape");
      await menu(page).waitFor({ state: "detached" });
    }
  });

  it("opens the menu by a 500 ms touch hold: none at 450 ms, none after an 11 px move, and the next click is swallowed", async () => {
    const page = await open_list(seeded, { hasTouch: true, viewport: { width: 900, height: 700 } }, (context) => context.clock.install());
    await page.clock.pauseAt(Date.now() + 1_000);
    const target = entry(page, seeded.quiet);
    const box = (await target.boundingBox())!;
    const at = { x: box.x + 40, y: box.y + box.height / 2 };
    const touch = (type: string, x: number, y: number) =>
      target.evaluate(
        (element, { type, x, y }) => {
          const point = new Touch({ identifier: 1, target: element, clientX: x, clientY: y });
          const touches = type === "touchend" ? [] : [point];
          element.dispatchEvent(new TouchEvent(type, { bubbles: true, cancelable: true, touches, targetTouches: touches, changedTouches: [point] }));
        },
        { type, x, y },
      );
    // Moved 11 px: cancelled.
    await touch("touchstart", at.x, at.y);
    await touch("touchmove", at.x + 11, at.y);
    await page.clock.runFor(600);
    expect(await menu(page).count()).toBe(0);
    await touch("touchend", at.x + 11, at.y);
    // Held: nothing at 450 ms, the menu at 500 ms.
    await touch("touchstart", at.x, at.y);
    await touch("touchmove", at.x + 6, at.y + 6);
    await page.clock.runFor(450);
    expect(await menu(page).count()).toBe(0);
    await page.clock.runFor(60);
    await menu(page).waitFor();
    await touch("touchend", at.x, at.y);
    // The click that follows the hold selects nothing; the one after it does.
    await target.evaluate((element) => (element as HTMLElement).click());
    expect(await page.evaluate(() => window.__list.core.get_snapshot().selected)).toBe("");
    await target.evaluate((element) => (element as HTMLElement).click());
    expect(await page.evaluate(() => window.__list.core.get_snapshot().selected)).toBe(seeded.quiet);
  });

  it("confirms clearing with the group's and the direct conversation's texts; 取消 is refused while it runs; a failure stays in the dialog", async () => {
    const own = await seed();
    const page = await open_list(own);
    const ask = async (id: string) => {
      await entry(page, id).click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "删除聊天记录" }).click();
      await dialog(page).waitFor();
    };
    await ask(own.group);
    expect(await dialog(page).textContent()).toContain("仅删除你在此群聊中发送的全部消息、文件和语音等内容。其他成员发送的消息将保留，你不会退出群聊。");
    await dialog(page).getByRole("button", { name: "取消" }).click();
    await dialog(page).waitFor({ state: "detached" });

    await ask(own.busy);
    expect(await dialog(page).textContent()).toContain("将为双方删除此聊天的全部消息、文件和语音等内容。");
    await env.standin.control.queueFailure({ path: `/conversations/${own.busy}/clear-history`, method: "POST", status: 500, code: "internal_error", message: "" });
    await dialog(page).getByRole("button", { name: "为双方删除" }).click();
    await dialog(page).getByText("删除失败，请检查连接后重试").waitFor();

    await env.standin.control.queueFailure({ path: `/conversations/${own.busy}/clear-history`, method: "POST", delayMs: 1_500 });
    await dialog(page).getByRole("button", { name: "为双方删除" }).click();
    const cancel = dialog(page).getByRole("button", { name: "取消" });
    await expect.poll(() => cancel.isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    expect(await dialog(page).count()).toBe(1);
    await dialog(page).waitFor({ state: "detached" });
    await expect.poll(() => entry(page, own.busy).locator(".conversation-preview").textContent()).toBe("开始聊天");
  });
  describe("with 1,000 conversations", () => {
    let many: Awaited<ReturnType<typeof seed_many>>;
    beforeAll(async () => {
      many = await seed_many(1000);
    }, 120_000);
    const open_many = async () => {
      const { page } = await env.pages.open("conversation-list", { service: env.standin.url, account: many.account, password: many.password });
      await page.locator(".conversation-item").first().waitFor();
      return page;
    };
    const nav = (page: Page) => page.locator("nav.conversation-list");

    it("draws a window of entries; scrolled through, every entry is drawn once in order and the visible area is never blank", async () => {
      const page = await open_many();
      const first = await drawn_ids(page);
      expect(first.length).toBeGreaterThan(8);
      expect(first.length).toBeLessThan(40);
      const { height, full } = await nav(page).evaluate((e) => ({ height: e.clientHeight, full: e.scrollHeight }));
      expect(full).toBeGreaterThan(1000 * 72);
      const seen: string[] = [];
      for (let top = 0; ; top += height) {
        await scroll_list(page, top);
        const { covered, scroll_height } = await nav(page).evaluate((e) => {
          const box = e.getBoundingClientRect();
          // The dock's clearance below the last entry is empty by design.
          const end = Math.min(box.bottom, e.querySelector(".conversation-item:last-of-type")!.getBoundingClientRect().bottom);
          const points = [box.top + 1, (box.top + end) / 2, end - 1].filter((y) => y < end);
          return { covered: points.every((y) => document.elementFromPoint(box.left + 100, y)?.closest(".conversation-item") != null), scroll_height: e.scrollHeight };
        });
        expect(covered, `at ${top}`).toBe(true);
        expect(scroll_height).toBe(full);
        for (const id of await drawn_ids(page)) if (!seen.includes(id)) seen.push(id);
        if (top + height >= full) break;
      }
      // The seeded groups and the file assistant.
      expect(seen.length).toBe(await page.evaluate(() => window.__list.core.get_snapshot().conversations.length));
      expect(seen).toEqual(expect.arrayContaining(many.ids));
      // The end shows the last entries with nothing drawn after them.
      const last = await drawn_ids(page);
      expect(last.length).toBeLessThan(40);
      expect(last[last.length - 1]).toBe(seen[seen.length - 1]);
      expect(last).not.toContain(first[0]);
      // About 120 scroll steps, each read back from the page: more than the default 30 s when
      // the browser suites run side by side.
    }, 120_000);

    it("selects and opens the menu of an entry scrolled to the middle", async () => {
      const page = await open_many();
      const [top] = await drawn_ids(page);
      await scroll_list(page, 500 * 72);
      expect(await drawn_ids(page)).not.toContain(top);
      const box = (await nav(page).boundingBox())!;
      const target = await page.evaluate(({ x, y }) => (document.elementFromPoint(x, y)?.closest(".conversation-item") as HTMLElement | null)?.dataset.conversationId, { x: box.x + 100, y: box.y + box.height / 2 });
      expect(target).toBeTruthy();
      await entry(page, target!).click();
      expect(await entry(page, target!).getAttribute("aria-current")).toBe("true");
      expect(await page.evaluate(() => window.__list.core.get_snapshot().selected)).toBe(target);
      await entry(page, target!).click({ button: "right" });
      await menu(page).getByRole("menuitem", { name: "查看详情" }).click();
      expect(await page.evaluate(() => window.__list.details)).toEqual([target]);
    });

    it("keeps a focused entry drawn when it is scrolled away: Tab reaches the next entry and Shift+F10 opens its menu", async () => {
      const page = await open_many();
      const [, second, third] = await drawn_ids(page);
      await entry(page, second!).focus();
      await scroll_list(page, 600 * 72);
      expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.conversationId)).toBe(second);
      const drawn = await drawn_ids(page);
      expect(drawn.slice(0, 3)).toEqual(expect.arrayContaining([second, third]));
      expect(drawn.length).toBeLessThan(45);
      await page.keyboard.press("Shift+F10");
      await menu(page).waitFor();
      await page.keyboard.press("Escape");
      await menu(page).waitFor({ state: "detached" });
      await expect.poll(() => page.evaluate(() => (document.activeElement as HTMLElement).dataset.conversationId)).toBe(second);
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.conversationId)).toBe(third);
      // Focus left the list: the entry is drawn only while in range again.
      await page.locator(".sidebar-search-icon").focus();
      await scroll_list(page, 600 * 72 + 72);
      expect(await drawn_ids(page)).not.toContain(third);
    });
  });
});
