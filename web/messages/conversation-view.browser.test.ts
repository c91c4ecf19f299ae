// The conversation view in Chromium over the real chat core and a private stand-in: texts of
// other users stay text, opening places, returning restores, paging, read marking and its
// suspension, row motion, the avatar press and the ways of opening the message menu.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestPages } from "../testing/serve";
import { standin_pages } from "../testing/standin-pages";

const PAGE = "messages/test-pages/conversation-view";
const env = standin_pages([PAGE], { define: { __QUORVIN_TEST_HOOKS__: "true" } });

let users: Record<string, string>;
let ids: Record<string, string>;

const HOSTILE = '<img src=x onerror="window.__xss=1">';
const ME = { accountNumber: "71001", password: "pw-view-1" };
const EVIL = "71002";
const PEER = "71003";
const LONG = 400;
const CUT = 30;

async function open_view(options?: Parameters<TestPages["open"]>[2], prepare?: (context: BrowserContext) => Promise<unknown>): Promise<Page> {
  const { page } = await env.pages.open(PAGE, { service: env.standin.url, account: ME.accountNumber, password: ME.password }, options, prepare);
  // Every animation the page starts, with the row it belongs to.
  await page.evaluate(() => {
    const started: { key: string | null; duration: number; opacity: unknown[] }[] = [];
    (window as unknown as { __animations: typeof started }).__animations = started;
    const original = Element.prototype.animate;
    Element.prototype.animate = function (keyframes, timing) {
      const frames = (Array.isArray(keyframes) ? keyframes : []) as Keyframe[];
      started.push({
        key: (this as HTMLElement).dataset?.motionKey ?? null,
        duration: typeof timing === "object" ? Number(timing.duration) : Number(timing),
        opacity: frames.map((f) => f.opacity),
      });
      return original.call(this, keyframes, timing);
    };
  });
  return page;
}

const animations = (page: Page) => page.evaluate(() => (window as unknown as { __animations: { key: string | null; duration: number; opacity: unknown[] }[] }).__animations);
const read_mark = (page: Page, id: string) => page.evaluate((c) => ((window.__quorvinProbe!.readMarks as () => Record<string, string>)()[c] ?? null), id);
const row = (page: Page, seq: number | string) => page.locator(`.message-list [data-message-seq="${seq}"]`);
const in_list = (page: Page, seq: number | string) => row(page, seq).waitFor({ state: "attached" });

async function select(page: Page, id: string): Promise<void> {
  await page.evaluate((c) => window.__view.select(c), id);
  await page.locator(`textarea[data-conversation="${id}"]`).waitFor({ state: "attached" });
  await page.locator(".message-list [data-message-id]").first().waitFor({ state: "attached" });
}

/** Waits until the list stands still: its pictures loaded, no animation running, the same scroll size and place over two frames. */
const settled = (page: Page) =>
  page.waitForFunction(() => {
    const list = document.querySelector<HTMLElement>(".message-list");
    if (!list) return false;
    const w = window as unknown as { __last?: string };
    const now = `${list.scrollTop}/${list.scrollHeight}`;
    const still = w.__last === now && [...list.querySelectorAll("img")].every((i) => i.complete) && document.getAnimations().every((a) => a.playState !== "running");
    w.__last = now;
    return still;
  }, undefined, { polling: "raf" });

/** The row's top below the list's top edge, in pixels. */
const offset_of = (page: Page, seq: number | string) =>
  page.evaluate((s) => {
    const list = document.querySelector(".message-list")!;
    const el = list.querySelector(`[data-message-seq="${s}"]`);
    return el ? Math.round(el.getBoundingClientRect().top - list.getBoundingClientRect().top) : null;
  }, String(seq));

const at_bottom = (page: Page) =>
  page.evaluate(() => {
    const list = document.querySelector(".message-list")!;
    return list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
  });

/** Waits until the page's own clock has moved on by `ms` (a window for something that must not happen). */
const page_time_passes = (page: Page, ms: number) =>
  page.evaluate((wait) => new Promise<void>((resolve) => {
    const until = performance.now() + wait;
    const tick = () => (performance.now() >= until ? resolve() : requestAnimationFrame(tick));
    tick();
  }), ms);

/** A user's wheel turn over the list, then a jump of the scroll position by `by` pixels; resolves once its scroll event ran. */
const user_scroll = (page: Page, by: number) =>
  page.evaluate(
    (delta) =>
      new Promise<void>((resolve) => {
        const list = document.querySelector<HTMLElement>(".message-list")!;
        list.dispatchEvent(new WheelEvent("wheel", { deltaY: delta, bubbles: true, cancelable: true }));
        list.scrollTop += delta;
        // Scroll events run before the frame's callbacks.
        requestAnimationFrame(() => requestAnimationFrame(() => resolve()));
      }),
    by,
  );

describe.skipIf(!env.ready)("the conversation view in a browser", () => {
  beforeAll(async () => {
    await env.start();
    const long_ago = new Date(Date.now() - 3_600_000).toISOString();
    const seeded = await env.standin.control.seed({
      users: [
        { displayName: "我", ...ME },
        { accountNumber: EVIL, displayName: HOSTILE, password: "pw-view-2" },
        { accountNumber: PEER, displayName: "林晓雨", password: "pw-view-3" },
      ],
      contacts: [[ME.accountNumber, EVIL], [ME.accountNumber, PEER]],
      requests: [{ from: EVIL, to: ME.accountNumber, message: HOSTILE, source: "number_search" }],
      conversations: [
        { kind: "group", name: HOSTILE, members: [ME.accountNumber, EVIL, PEER], messages: [{ from: EVIL, text: HOSTILE }] },
        { kind: "direct", members: [{ account: ME.accountNumber, lastReadSeq: "40" }, PEER], generate: { count: 120, from: [PEER] } },
        {
          kind: "direct",
          members: [{ account: ME.accountNumber, lastReadSeq: "20" }, EVIL],
          messages: Array.from({ length: 30 }, (_, i) => ({ from: i < 20 ? EVIL : ME.accountNumber, text: `m${i + 1}` })),
        },
        { kind: "direct", members: [{ account: ME.accountNumber, lastReadSeq: String(LONG) }, PEER], generate: { count: LONG, from: [PEER, ME.accountNumber] } },
        { kind: "direct", members: [{ account: ME.accountNumber, lastReadSeq: String(CUT - 3) }, EVIL], generate: { count: CUT, from: [EVIL] } },
        {
          kind: "group",
          name: "动效",
          members: [ME.accountNumber, PEER],
          messages: [
            ...Array.from({ length: 6 }, (_, i) => ({ from: i % 2 ? ME.accountNumber : PEER, text: `动效 ${i + 1}` })),
            { from: PEER, text: "早已过期", expiresAt: long_ago },
          ],
        },
      ],
    });
    users = seeded.users;
    const [group, unread, own_only, long, cut, motion] = seeded.conversations;
    ids = { group: group!, unread: unread!, own_only: own_only!, long: long!, cut: cut!, motion: motion!, request: seeded.requests[0]! };
  }, 180_000);
  afterAll(() => env.stop());

  it("a body, a name and a request note of markup stay text, and the handler never runs", async () => {
    const page = await open_view();
    await select(page, ids.group);
    await page.locator(".message-sender-name").waitFor();
    const shown = await page.evaluate(() => ({
      title: document.querySelector(".conversation-header-title")?.textContent,
      sender: document.querySelector(".message-sender-name")?.textContent,
      body: document.querySelector(".message-text")?.textContent,
    }));
    expect(shown).toEqual({ title: HOSTILE, sender: HOSTILE, body: HOSTILE });
    await page.evaluate((id) => window.__view.select(`request:${id}`), ids.request);
    await page.getByText("希望与你成为好友").waitFor();
    await expect(page.locator("section").getByText(HOSTILE, { exact: true }).count()).resolves.toBeGreaterThanOrEqual(2);
    expect(await page.locator('img[src="x"]').count()).toBe(0);
    expect(await page.evaluate(() => (window as { __xss?: unknown }).__xss)).toBeUndefined();
  });

  it("opens with the first unread message from someone else 36 px below the top under its divider; with only own messages above the mark, at the bottom", async () => {
    const page = await open_view();
    await select(page, ids.unread);
    await expect.poll(() => offset_of(page, 41)).toBe(36);
    const divider = await row(page, 41).evaluate((el) => el.parentElement!.querySelector("[data-unread-divider]") !== null);
    expect(divider).toBe(true);
    expect(await page.locator("[data-unread-divider]").count()).toBe(1);

    await select(page, ids.own_only);
    await in_list(page, 30);
    await expect.poll(() => at_bottom(page)).toBe(true);
    expect(await page.locator("[data-unread-divider]").count()).toBe(0);
  });

  it("returning restores the exact row and offset, or the bottom when it was following; following holds while an image above loads late", async () => {
    const page = await open_view();
    await select(page, ids.long);
    await in_list(page, LONG);
    await expect.poll(() => at_bottom(page)).toBe(true);
    await user_scroll(page, -700);
    // The saved place: the first row whose bottom lies below the list's top edge.
    const place = async () =>
      page.evaluate(() => {
        const list = document.querySelector(".message-list")!;
        const top = list.getBoundingClientRect().top;
        const first = [...list.querySelectorAll<HTMLElement>("[data-message-seq]")].find((el) => el.getBoundingClientRect().bottom > top)!;
        return { seq: first.dataset.messageSeq!, offset: Math.round(first.getBoundingClientRect().top - top) };
      });
    const before = await place();
    await select(page, ids.own_only);
    await in_list(page, 30);
    await select(page, ids.long);
    await expect.poll(() => offset_of(page, before.seq)).toBe(before.offset);

    await user_scroll(page, 100_000);
    await expect.poll(() => at_bottom(page)).toBe(true);
    await select(page, ids.own_only);
    await select(page, ids.long);
    await in_list(page, LONG);
    await expect.poll(() => at_bottom(page)).toBe(true);

    // An image with no size yet, in a row above, arriving late from the stand-in.
    await env.standin.control.putAvatar(7_100, readFileSync(fileURLToPath(new URL("../assets/user-avatars/3.jpg", import.meta.url))));
    await env.standin.control.avatarFault(7_100, "delay", 800);
    const grown = await page.evaluate(async (src) => {
      const list = document.querySelector(".message-list")!;
      const height = list.scrollHeight;
      const rows = list.querySelectorAll(".message-text");
      const image = document.createElement("img");
      image.src = src;
      rows[rows.length - 3]!.append(image);
      await new Promise((resolve) => image.addEventListener("load", resolve));
      return list.scrollHeight - height;
    }, `${env.standin.url}/api/avatars/7100/image.jpg`);
    expect(grown).toBeGreaterThan(50);
    await expect.poll(() => at_bottom(page)).toBe(true);
  });

  it("scrolling up requests the older page once while it loads", async () => {
    const page = await open_view();
    await select(page, ids.long);
    await in_list(page, LONG);
    await expect.poll(() => at_bottom(page)).toBe(true);
    const session = await page.evaluate(() => window.__session.sessionId);
    // The older page stays on its way long enough for several turns of the wheel.
    await env.standin.control.queueFailure({ path: `/conversations/${ids.long}/messages`, method: "GET", delayMs: 20_000, count: 1 });
    await env.standin.control.resetCounters();
    const key = `GET /conversations/${ids.long}/messages`;
    await page.locator(".message-list").evaluate((list) => (list.scrollTop = 0));
    await user_scroll(page, -1);
    await page.getByText("正在加载更早消息").waitFor();
    for (let i = 0; i < 5; i++) await user_scroll(page, -40);
    await page_time_passes(page, 300);
    expect((await env.standin.control.counters(session))[key]).toBe(1);
    await env.standin.control.clearFailures();
  });

  it("a half-visible row, an unfocused or hidden page and the lock report no read mark; while locked nothing scrolls", async () => {
    const page = await open_view();
    await page.evaluate(() => window.__view.setFocused(false));
    await select(page, ids.cut);
    await in_list(page, CUT);
    await expect.poll(() => at_bottom(page)).toBe(true);
    // The newest row 40 % visible at the bottom edge, the two before it whole.
    await page.evaluate((seq) => {
      const list = document.querySelector<HTMLElement>(".message-list")!;
      const last = list.querySelector<HTMLElement>(`[data-message-seq="${seq}"]`)!;
      const box = last.getBoundingClientRect();
      list.dispatchEvent(new WheelEvent("wheel", { deltaY: -1, bubbles: true }));
      list.scrollTop -= list.getBoundingClientRect().bottom - (box.top + box.height * 0.4);
    }, CUT);
    await page_time_passes(page, 400);
    expect(await read_mark(page, ids.cut)).toBeNull();
    await page.evaluate(() => window.__view.setFocused(true));
    await expect.poll(() => read_mark(page, ids.cut)).toBe(String(CUT - 1));
    await user_scroll(page, 400);
    await expect.poll(() => read_mark(page, ids.cut)).toBe(String(CUT));

    // A hidden page: a new message at the bottom stays unreported until the page shows again.
    await page.evaluate(() => window.__view.setVisible(false));
    const hidden = await env.standin.control.send({ userId: users[EVIL]!, conversationId: ids.cut, text: "后台时收到" });
    await in_list(page, hidden.message.seq);
    await page_time_passes(page, 400);
    expect(await read_mark(page, ids.cut)).toBe(String(CUT));
    await page.evaluate(() => window.__view.setVisible(true));
    await expect.poll(() => read_mark(page, ids.cut)).toBe(hidden.message.seq);

    // Locked: the new message neither scrolls the list nor counts as read; unlocking does both.
    await expect.poll(() => at_bottom(page)).toBe(true);
    await page.evaluate(() => window.__view.setLocked(true));
    const top = await page.locator(".message-list").evaluate((list) => list.scrollTop);
    const locked = await env.standin.control.send({ userId: users[EVIL]!, conversationId: ids.cut, text: "锁定时收到" });
    await in_list(page, locked.message.seq);
    await page_time_passes(page, 400);
    expect(await page.locator(".message-list").evaluate((list) => list.scrollTop)).toBe(top);
    expect(await read_mark(page, ids.cut)).toBe(hidden.message.seq);
    await page.evaluate(() => window.__view.setLocked(false));
    await expect.poll(() => at_bottom(page)).toBe(true);
    await expect.poll(() => read_mark(page, ids.cut)).toBe(locked.message.seq);
  });

  it("a local delete fades out in 160 ms, a recall becomes its notice without a fade, a long-expired message never shows", async () => {
    const page = await open_view();
    await select(page, ids.motion);
    await page.getByText("动效 6").waitFor();
    expect(await page.getByText("早已过期").count()).toBe(0);
    const key = async (text: string) => page.locator(".message-row", { hasText: text }).getAttribute("data-motion-key");
    const deleted = (await key("动效 2"))!;
    await page.locator(".message-bubble", { hasText: "动效 2" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "仅为我删除" }).click();
    await page.locator(`[data-motion-key="${deleted}"]`).waitFor({ state: "detached" });
    const fades = (await animations(page)).filter((a) => a.key === deleted);
    expect(fades).toEqual([{ key: deleted, duration: 160, opacity: [1, 0] }]);

    const recalled = await page.locator(".message-row", { hasText: "动效 5" }).getAttribute("data-message-id");
    const recalled_key = (await key("动效 5"))!;
    await env.standin.control.recall({ userId: users[PEER]!, conversationId: ids.motion, messageId: recalled! });
    await page.getByText("林晓雨撤回了一条消息").waitFor();
    expect((await animations(page)).filter((a) => a.key === recalled_key && a.opacity[1] === 0)).toEqual([]);
  });

  it("nothing animates under reduced motion", async () => {
    const page = await open_view({ reducedMotion: "reduce" });
    await select(page, ids.motion);
    await page.getByText("动效 4").waitFor();
    await page.locator(".message-bubble", { hasText: "动效 4" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "仅为我删除" }).click();
    await page.getByText("动效 4").waitFor({ state: "detached" });
    const arrived = await env.standin.control.send({ userId: users[PEER]!, conversationId: ids.motion, text: "新到的一条" });
    await in_list(page, arrived.message.seq);
    expect(await animations(page)).toEqual([]);
  });

  it("the avatar press inserts \"@name \" at the caret; a move of 11 px cancels it", async () => {
    const page = await open_view();
    await select(page, ids.motion);
    const field = page.locator("textarea[data-conversation]");
    await field.fill("前后");
    await field.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(1, 1));
    const avatar = page.locator(".message-row.is-theirs .message-avatar:not(:disabled)").first();
    // Measured once the list stands still: a scroll or a move of the row would cancel the press.
    const centre = async () => {
      await avatar.scrollIntoViewIfNeeded();
      await settled(page);
      const box = (await avatar.boundingBox())!;
      return [box.x + box.width / 2, box.y + box.height / 2] as const;
    };
    let [x, y] = await centre();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 11, y);
    await page_time_passes(page, 700);
    await page.mouse.up();
    expect(await field.inputValue()).toBe("前后");
    // A held press inserts, also when the row shifts away under the still pointer meanwhile (as a
    // late layout or re-render of the list may do).
    await field.evaluate((el: HTMLTextAreaElement) => el.setSelectionRange(1, 1));
    [x, y] = await centre();
    await page.mouse.move(x, y);
    await page.mouse.down();
    await avatar.evaluate((el) => ((el.closest(".message-row") as HTMLElement).style.transform = "translateY(80px)"));
    await page.waitForFunction((el) => (el as HTMLTextAreaElement).value !== "前后", await field.elementHandle());
    await page.mouse.up();
    await avatar.evaluate((el) => ((el.closest(".message-row") as HTMLElement).style.transform = ""));
    expect(await field.inputValue()).toBe("前@林晓雨 后");
    const state = await field.evaluate((el: HTMLTextAreaElement) => ({ focused: document.activeElement === el, caret: el.selectionStart }));
    expect(state).toEqual({ focused: true, caret: 6 });
    // The click after the insertion does not open the member's details (it would move the focus away).
    expect(await page.locator("dialog[open]").count()).toBe(0);
  });

  it("the menu opens by right click at the pointer, by a touch press and by the menu key on the focused bubble", async () => {
    const page = await open_view({ hasTouch: true, viewport: { width: 900, height: 700 } });
    await select(page, ids.own_only);
    const bubble = page.locator(".message-bubble", { hasText: "m19" });
    await bubble.waitFor();
    // Any scroll outside the menu closes it: the bubble is brought into view and the list settles first.
    await bubble.scrollIntoViewIfNeeded();
    await settled(page);
    const menu = page.locator(".message-menu");
    await bubble.click({ button: "right", position: { x: 10, y: 5 } });
    await menu.waitFor();
    expect(await menu.getByRole("menuitem", { name: "复制" }).count()).toBe(1);
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });

    const cdp = await page.context().newCDPSession(page);
    // Measured at each use: the list may still settle (late layout) after it first shows the bubble.
    let box = (await bubble.boundingBox())!;
    const point = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    await cdp.send("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [point] });
    await menu.waitFor();
    await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
    await page.mouse.click(450, 5);
    await menu.waitFor({ state: "detached" });

    await bubble.focus();
    box = (await bubble.boundingBox())!;
    await page.keyboard.press("Shift+F10");
    await menu.waitFor();
    const placed = await menu.evaluate((el) => el.getBoundingClientRect().toJSON() as DOMRect);
    expect(Math.abs(placed.left - box.x)).toBeLessThanOrEqual(8);
  });

  it("an opened search hit far up is placed in the list and highlighted for 3 s; a hit the service no longer has says so", async () => {
    const page = await open_view();
    await select(page, ids.long);
    const me = await env.standin.signIn(ME.accountNumber, ME.password);
    const reply = await env.standin.api(me.accessToken, "GET", `/conversations/${ids.long}/messages?afterSeq=19&limit=1`);
    const hit = reply.body.messages[0] as { id: string; conversationId: string; seq: string };
    await page.evaluate((h) => void window.__view.core().openSearchHit({ conversationId: h.conversationId, messageId: h.id, seq: h.seq }), hit);
    const ring = page.locator(`.message-list [data-message-id="${hit.id}"] .message-bubble.is-highlighted`);
    await ring.waitFor();
    // The list glides to the hit while the ring shows: it arrives within the ring's time.
    const placed = () =>
      page.evaluate((id) => {
        const list = document.querySelector(".message-list")!.getBoundingClientRect();
        const row = document.querySelector(`.message-list [data-message-id="${id}"]`)!.getBoundingClientRect();
        return row.bottom > list.top && row.top < list.bottom && document.querySelector(".is-highlighted") !== null;
      }, hit.id);
    await expect.poll(placed).toBe(true);
    await ring.waitFor({ state: "detached", timeout: 6_000 });

    await page.evaluate((c) => void window.__view.core().openSearchHit({ conversationId: c, messageId: "no-such-message", seq: "1" }), ids.long);
    await page.locator(".composer-notice").waitFor();
    expect(await page.locator(".composer-notice").textContent()).toContain("这条消息已不可查看，已从搜索结果移除");
  });

  it("a group's roster stays cached across a send and the snapshot it brings: the service serves its members once", async () => {
    const page = await open_view();
    const session = await page.evaluate(() => window.__session.sessionId);
    // The real-time channel's authentication refetches the rosters: wait for it before counting.
    await expect.poll(() => page.evaluate(() => window.__view.core().online)).toBe(true);
    await env.standin.control.resetCounters();
    const members = `GET /conversations/${ids.group}/members`;
    await select(page, ids.group);
    await expect.poll(async () => (await env.standin.control.counters(session))[members]).toBe(1);

    await page.locator(`textarea[data-conversation="${ids.group}"]`).fill("名单不变");
    await page.keyboard.press("Enter");
    await page.locator(".message-list .message-text", { hasText: "名单不变" }).waitFor();
    await expect.poll(async () => (await env.standin.control.counters(session))["GET /conversations"] ?? 0).toBeGreaterThanOrEqual(1);
    await page_time_passes(page, 1000);
    expect((await env.standin.control.counters(session))[members]).toBe(1);
    expect(await page.locator(".message-sender-name", { hasText: HOSTILE }).count()).toBeGreaterThanOrEqual(1);
  });
});
