// @vitest-environment jsdom
// The scroll controller over a measured fake list: placement, returning, loads and read marks.
import { afterEach, describe, expect, it } from "vitest";
import { MessageScrollController, type ScrollInputs, type ScrollResults } from "./message-scroll";
import type { MessageAnchor } from "./scroll-rules";

const LIST_HEIGHT = 400;
const ROW = 40;

interface Harness {
  list: HTMLElement;
  controller: MessageScrollController;
  reads: string[];
  loads: string[];
  results: ScrollResults[];
  frames: (() => void)[];
  flush(): void;
  time: { now: number; visible: boolean; focused: boolean };
  read_pass(): void;
  set(over: Partial<ScrollInputs>): void;
}

const live: Harness[] = [];
afterEach(() => {
  for (const h of live.splice(0)) h.controller.dispose();
  document.body.innerHTML = "";
});

const msgs = (n: number, sender = (i: number) => (i % 2 ? "peer" : "me")) =>
  Array.from({ length: n }, (_, i) => ({ id: `m${i + 1}`, seq: String(i + 1), senderUserId: sender(i) }));

function harness(messages: ReturnType<typeof msgs>, over: Partial<ScrollInputs> = {}, positions = new Map<string, MessageAnchor>(), entry: { readSeq: string; nextSeq: string } | null = null): Harness {
  const list = document.createElement("div");
  const content = document.createElement("div");
  list.appendChild(content);
  document.body.appendChild(list);
  let top = 0;
  const height = () => messages.length * ROW;
  Object.defineProperties(list, {
    scrollTop: { get: () => top, set: (v: number) => (top = Math.max(0, Math.min(v, Math.max(0, height() - LIST_HEIGHT)))) },
    scrollHeight: { get: () => Math.max(height(), LIST_HEIGHT) },
    clientHeight: { get: () => LIST_HEIGHT },
  });
  list.getBoundingClientRect = () => ({ top: 0, bottom: LIST_HEIGHT, left: 0, right: 300, height: LIST_HEIGHT, width: 300, x: 0, y: 0, toJSON: () => ({}) });
  messages.forEach((m, i) => {
    const row = document.createElement("div");
    row.dataset.messageId = m.id;
    row.dataset.messageSeq = m.seq;
    row.getBoundingClientRect = () => ({ top: i * ROW - top, bottom: (i + 1) * ROW - top, left: 0, right: 300, height: ROW, width: 300, x: 0, y: i * ROW - top, toJSON: () => ({}) });
    content.appendChild(row);
  });
  const frames: (() => void)[] = [];
  const time = { now: 0, visible: true, focused: true };
  const reads: string[] = [];
  const loads: string[] = [];
  const results: ScrollResults[] = [];
  const controller = new MessageScrollController({
    conversationId: "c1",
    ownUserId: "me",
    positions,
    entry,
    onRead: (_c, seq) => reads.push(seq),
    onLoadOlder: () => loads.push("older"),
    onLoadNewer: () => loads.push("newer"),
    onResults: (r) => results.push(r),
    env: {
      now: () => time.now,
      frame: (cb) => frames.push(cb),
      cancelFrame: () => {},
      setTimer: () => 0,
      clearTimer: () => {},
      reducedMotion: () => true,
      pageVisible: () => time.visible,
      pageFocused: () => time.focused,
    },
  });
  let inputs: ScrollInputs = { messages, ready: true, hasOlder: false, hasNewer: false, pageBusy: false, pageError: false, suspended: false, readSeq: "0", nextSeq: String(messages.length), ...over };
  controller.attach(list, content);
  controller.update(inputs);
  const flush = () => {
    for (let n = 0; n < 10 && frames.length; n++) for (const f of frames.splice(0)) f();
  };
  flush();
  const h: Harness = {
    list, controller, reads, loads, results, frames, flush, time,
    read_pass: () => (controller as unknown as { read_pass(i: boolean): void }).read_pass(false),
    set: (o) => {
      inputs = { ...inputs, ...o };
      controller.update(inputs);
      flush();
    },
  };
  live.push(h);
  return h;
}

const top_of = (h: Harness, id: string) => h.list.querySelector<HTMLElement>(`[data-message-id="${id}"]`)!.getBoundingClientRect().top;

describe("placement", () => {
  it("puts the first unread message from someone else 36 px below the top and names it", () => {
    const h = harness(msgs(100), { readSeq: "40", nextSeq: "100" });
    expect(top_of(h, "m42")).toBe(36);
    expect(h.controller.state.unreadStartId).toBe("m42");
  });

  it("opens at the bottom with no divider when only own messages lie above the mark", () => {
    const h = harness(msgs(100, (i) => (i >= 90 ? "me" : "peer")), { readSeq: "90", nextSeq: "100" });
    expect(h.list.scrollTop).toBe(100 * ROW - LIST_HEIGHT);
    expect(h.controller.state.unreadStartId).toBeNull();
  });

  it("restores the exact row and offset on return, or the bottom when it was following", () => {
    const positions = new Map<string, MessageAnchor>();
    const first = harness(msgs(100), { readSeq: "100" }, positions);
    first.list.scrollTop = 1234;
    first.controller.dispose();
    expect(positions.get("c1")).toEqual({ id: "m31", seq: "31", offset: -34, follow: true });
    positions.set("c1", { ...positions.get("c1")!, follow: false });
    const back = harness(msgs(100), { readSeq: "100" }, positions);
    expect(back.list.scrollTop).toBe(1234);
    positions.set("c1", { id: "m31", seq: "31", offset: -34, follow: true });
    const following = harness(msgs(100), { readSeq: "100" }, positions);
    expect(following.list.scrollTop).toBe(100 * ROW - LIST_HEIGHT);
  });

  it("a scroll that arrives after the intent window still keeps the place, and at the bottom follows again", () => {
    const positions = new Map<string, MessageAnchor>();
    const h = harness(msgs(100), { readSeq: "100" }, positions);
    const late_scroll = (to: number) => {
      h.list.dispatchEvent(new WheelEvent("wheel", { deltaY: to - h.list.scrollTop }));
      h.time.now += 1_000;
      h.list.scrollTop = to;
      h.list.dispatchEvent(new Event("scroll"));
    };
    late_scroll(1234);
    expect(positions.get("c1")).toEqual({ id: "m31", seq: "31", offset: -34, follow: false });
    late_scroll(100 * ROW - LIST_HEIGHT);
    // The list already shows the next conversation when the controller ends: the last place stays.
    h.list.firstElementChild!.replaceChildren();
    h.controller.dispose();
    expect(positions.get("c1")?.follow).toBe(true);
  });

  it("a notification entry ignores the saved anchor and uses the entry's read state", () => {
    const positions = new Map([["c1", { id: "m10", seq: "10", offset: 0, follow: false }]]);
    const h = harness(msgs(100), { readSeq: "99", nextSeq: "100" }, positions, { readSeq: "60", nextSeq: "100" });
    expect(top_of(h, "m62")).toBe(36);
  });
});

describe("loads", () => {
  it("asks for the older page once while it loads", () => {
    const h = harness(msgs(100), { readSeq: "100", hasOlder: true });
    expect(h.loads).toEqual([]);
    for (let n = 0; n < 3; n++) {
      h.list.dispatchEvent(new WheelEvent("wheel", { deltaY: -400 }));
      h.list.scrollTop = 20;
      h.list.dispatchEvent(new Event("scroll"));
    }
    expect(h.loads).toEqual(["older"]);
    h.set({ pageBusy: true });
    h.set({ pageBusy: false, messages: msgs(100) });
    h.list.dispatchEvent(new WheelEvent("wheel", { deltaY: -40 }));
    expect(h.loads).toEqual(["older", "older"]);
  });
});

describe("read marking", () => {
  it("reports rows seen for 100 ms, never half-hidden ones", () => {
    const h = harness(msgs(100), { readSeq: "40", nextSeq: "100" });
    // Right after placement every fully visible row counts at once; m51 is 36 px tall in view, under half.
    expect(h.reads).toEqual(["50"]);
    h.list.scrollTop += 20;
    h.read_pass();
    h.time.now += 100;
    h.read_pass();
    expect(h.reads).toEqual(["50", "51"]);
  });

  it.each([
    ["a background page", { visible: false }, {}],
    ["an unfocused window", { focused: false }, {}],
    ["the app lock", {}, { suspended: true }],
  ])("reports nothing for %s, and nothing scrolls while locked", (_name, page, inputs) => {
    const h = harness(msgs(100), { readSeq: "40", nextSeq: "100" });
    h.reads.length = 0;
    Object.assign(h.time, page);
    h.set(inputs);
    const before = h.list.scrollTop;
    h.list.scrollTop += 200;
    h.read_pass();
    h.time.now += 200;
    h.read_pass();
    expect(h.reads).toEqual([]);
    if ("suspended" in inputs) {
      h.list.scrollTop = before;
      h.controller.scroll_to_latest(false);
      expect(h.list.scrollTop).toBe(before);
    }
  });
});
