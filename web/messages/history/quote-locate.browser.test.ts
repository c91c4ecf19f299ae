// Jumping to a quoted message in Chromium over the real chat core and a private stand-in: a
// message far before the window is loaded around, centred and ringed for 2.6 s (a still ring
// without motion); a quote of a message deleted on this device is refused with its notice.
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { TestPages } from "../../testing/serve";
import { standin_pages } from "../../testing/standin-pages";

const PAGE = "messages/test-pages/conversation-view";
const env = standin_pages([PAGE], { define: { __QUORVIN_TEST_HOOKS__: "true" } });

let ids: { far: string; deleted: string };

const ME = { accountNumber: "73001", password: "pw-quote-1" };
const PEER = "73002";
// The quoted message: 52 before it, 649 after it, then the reply; the first window holds the newest 50 (654-703).
const BEFORE = 52;
const AFTER = 649;
const TARGET_SEQ = String(BEFORE + 1);
const REPLY_SEQ = String(BEFORE + 1 + AFTER + 1);

async function open(conversation: string, options?: Parameters<TestPages["open"]>[2]): Promise<Page> {
  const { page } = await env.pages.open(PAGE, { service: env.standin.url, account: ME.accountNumber, password: ME.password }, options);
  await page.evaluate((c) => window.__view.select(c), conversation);
  await page.locator(`textarea[data-conversation="${conversation}"]`).waitFor({ state: "attached" });
  return page;
}

const row = (page: Page, seq: string) => page.locator(`.message-list [data-message-seq="${seq}"]`);

describe.skipIf(!env.ready)("locating a quoted message in a browser", () => {
  beforeAll(async () => {
    await env.start();
    const filler = (n: number, from: string) => ({ from, text: `闲聊 ${n}` });
    const seeded = await env.standin.control.seed({
      users: [
        { displayName: "我", ...ME },
        { accountNumber: PEER, displayName: "林晓雨", password: "pw-quote-2" },
      ],
      contacts: [[ME.accountNumber, PEER]],
      conversations: [
        {
          kind: "direct",
          members: [{ account: ME.accountNumber, lastReadSeq: REPLY_SEQ }, PEER],
          messages: [
            ...Array.from({ length: BEFORE }, (_, i) => filler(i + 1, i % 2 ? ME.accountNumber : PEER)),
            { from: PEER, text: "远处的那句原话" },
            ...Array.from({ length: AFTER }, (_, i) => filler(BEFORE + i + 2, i % 2 ? ME.accountNumber : PEER)),
            { from: ME.accountNumber, text: "回复远处的那句", quote: BEFORE },
          ],
        },
        {
          kind: "direct",
          members: [{ account: ME.accountNumber, lastReadSeq: "2" }, PEER],
          messages: [
            { from: PEER, text: "只在本机删除的原话" },
            { from: ME.accountNumber, text: "回复将被删除的那句", quote: 0 },
          ],
        },
      ],
    });
    const [far, deleted] = seeded.conversations;
    ids = { far: far!, deleted: deleted! };
  }, 180_000);
  afterAll(() => env.stop());

  it("a quoted message 600 before the window: the around-window loads, the row is centred and ringed for 2.6 s", async () => {
    const page = await open(ids.far);
    await row(page, REPLY_SEQ).waitFor();
    expect(await row(page, TARGET_SEQ).count()).toBe(0);
    const first = await page.locator(".message-list [data-message-seq]").first().getAttribute("data-message-seq");
    expect(Number(first) - Number(TARGET_SEQ)).toBeGreaterThanOrEqual(600);
    const session = await page.evaluate(() => window.__session.sessionId);
    await env.standin.control.resetCounters();

    const quote = row(page, REPLY_SEQ).locator(".message-quote");
    expect(await quote.getAttribute("aria-label")).toBe("查看引用消息：林晓雨");
    expect(await quote.textContent()).toBe("林晓雨：远处的那句原话");
    // The page's timers on a clock that moves only when told: the ring's time is counted exactly.
    await page.clock.install();
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1_000));
    await quote.click();

    const target = row(page, TARGET_SEQ);
    const ringed = () => target.evaluate((el) => el.classList.contains("is-quote-target"));
    // A message posted now arrives after the render task that a fired timer's update queued.
    const rendered = () =>
      page.evaluate(() => new Promise<void>((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done();
        channel.port2.postMessage(null);
      }));
    // The page's time moves a millisecond at a time until the ring shows: it began within the last one.
    await target.waitFor();
    let steps = 0;
    for (; steps < 10_000; steps++) {
      await rendered();
      if (await ringed()) break;
      await page.clock.runFor(1);
    }
    expect(await ringed(), `ringed after ${steps} ms of page time`).toBe(true);
    expect(await target.locator(".message-bubble .message-quote-orbit").count()).toBe(1);
    const requests = await env.standin.control.counters(session);
    expect(requests[`GET /conversations/${ids.far}/messages`]).toBe(1);
    // The 2.6 s start once the message is found: still ringed 1 ms before, not at 2 600 ms.
    await page.clock.runFor(2_599);
    await rendered();
    expect(await ringed()).toBe(true);
    // Centred: max(36, height / 2 - 40) px below the list's top edge, once the glide has settled.
    const placement = () =>
      target.evaluate((el) => {
        const list = document.querySelector<HTMLElement>(".message-list")!;
        const offset = el.getBoundingClientRect().top - list.getBoundingClientRect().top;
        return Math.abs(offset - Math.max(36, list.clientHeight / 2 - 40)) <= 2;
      });
    expect(await placement()).toBe(true);
    expect(await page.getByText("远处的那句原话", { exact: true }).count()).toBe(1);
    await page.clock.runFor(1);
    await expect.poll(ringed).toBe(false);
    expect(await target.locator(".message-quote-orbit").count()).toBe(0);
    // The clock belongs to the browser context, which the next pages share: let time flow again.
    await page.clock.resume();
  });

  it("without motion the ring stands visible while the message is highlighted", async () => {
    const page = await open(ids.far, { reducedMotion: "reduce" });
    await row(page, REPLY_SEQ).locator(".message-quote").click();
    const ring = row(page, TARGET_SEQ).locator(".message-quote-orbit");
    await ring.waitFor();
    await page.waitForTimeout(300);
    expect(await ring.evaluate((el) => getComputedStyle(el).opacity)).toBe("1");
    await ring.waitFor({ state: "detached", timeout: 8_000 });
  });

  it("a quote of a message deleted on this device gives 原消息已在本地删除，无法定位 and moves nothing", async () => {
    const page = await open(ids.deleted);
    await page.locator(".message-bubble", { hasText: "只在本机删除的原话" }).click({ button: "right" });
    await page.getByRole("menuitem", { name: "仅为我删除" }).click();
    await row(page, "1").waitFor({ state: "detached" });
    const quote = row(page, "2").locator(".message-quote");
    await expect.poll(() => quote.textContent()).toBe("林晓雨：原消息已撤回");
    const session = await page.evaluate(() => window.__session.sessionId);
    await env.standin.control.resetCounters();
    await quote.click();
    await page.locator(".composer-notice", { hasText: "原消息已在本地删除，无法定位" }).waitFor();
    expect(await page.locator(".message-row.is-quote-target").count()).toBe(0);
    expect((await env.standin.control.counters(session))[`GET /conversations/${ids.deleted}/messages`]).toBeUndefined();
  });
});
