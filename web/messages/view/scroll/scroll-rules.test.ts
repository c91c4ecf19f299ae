import { describe, expect, it } from "vitest";
import {
  anchor_from_rows,
  away_from_bottom,
  classify_intent,
  first_row_below,
  first_unread_id,
  focus_offset,
  follow_after_user_scroll,
  initial_placement,
  layout_should_animate,
  load_decision,
  position_shift_animates,
  ReadMarker,
  row_counts_visible,
  scroll_duration,
  scroll_position_at,
  type LoadInputs,
  type PlacementInputs,
} from "./scroll-rules";

const msg = (id: string, seq: string, senderUserId = "peer") => ({ id, seq, senderUserId });
const messages = [msg("a", "4", "me"), msg("b", "5"), msg("c", "9")];
const metrics = (scrollTop: number, scrollHeight = 2000, clientHeight = 500) => ({ scrollTop, scrollHeight, clientHeight });

describe("first unread and placement", () => {
  it.each([
    ["3", "9", "b"],
    ["5", "9", "c"],
    ["5", "8", null],
    ["9", "", null],
    ["4", "", "b"],
  ])("read %s next %s → %s", (read, next, expected) => {
    expect(first_unread_id(messages, read, next, "me")).toBe(expected);
  });

  const base: PlacementInputs = { messages, anchor: null, readSeq: "3", nextSeq: "9", ownUserId: "me", ready: true, entry: false };
  it.each([
    ["the first unread from someone else 36 px below the top", {}, { kind: "row", id: "b", offset: 36, follow: false }],
    ["the bottom when only own messages lie above the mark", { messages: [msg("a", "4", "me")] }, { kind: "bottom", follow: true }],
    ["the bottom after a following anchor", { anchor: { id: "a", seq: "4", offset: 3, follow: true } }, { kind: "bottom", follow: true }],
    ["the exact row and offset", { anchor: { id: "c", seq: "9", offset: -12, follow: false } }, { kind: "row", id: "c", offset: -12, follow: false }],
    ["the first row at or above a vanished anchor's seq", { anchor: { id: "gone", seq: "6", offset: 5, follow: false } }, { kind: "row", id: "c", offset: 5, follow: false }],
    ["the last row past every seq", { anchor: { id: "gone", seq: "99", offset: 5, follow: false } }, { kind: "row", id: "c", offset: 5, follow: false }],
    ["a notification entry ignoring the anchor", { entry: true, anchor: { id: "c", seq: "9", offset: 0, follow: true } }, { kind: "row", id: "b", offset: 36, follow: false }],
    ["before ready: a saved non-following anchor", { ready: false, anchor: { id: "c", seq: "9", offset: 7, follow: false } }, { kind: "row", id: "c", offset: 7, follow: false }],
    ["before ready: the unread message ignoring a following anchor", { ready: false, anchor: { id: "c", seq: "9", offset: 7, follow: true } }, { kind: "row", id: "b", offset: 36, follow: false }],
  ])("opens at %s", (_name, over, expected) => {
    expect(initial_placement({ ...base, ...over } as PlacementInputs)).toEqual(expected);
  });
});

describe("programmatic scrolls", () => {
  it.each([
    [0.5, false, 0],
    [100, true, 0],
    [120, false, 130],
    [1200, false, 220],
    [-5000, false, 240],
  ])("distance %s, reduced %s → %s ms", (distance, reduced, ms) => {
    expect(scroll_duration(distance, reduced)).toBeCloseTo(ms);
  });
  it("eases out and lands exactly", () => {
    expect(scroll_position_at(0, 100, 0, 200)).toBe(0);
    expect(scroll_position_at(0, 100, 100, 200)).toBeCloseTo(87.5);
    expect(scroll_position_at(0, 100, 400, 200)).toBe(100);
    expect(scroll_position_at(0, 100, 0, 0)).toBe(100);
    expect([focus_offset(100), focus_offset(800)]).toEqual([36, 360]);
  });
});

describe("user intents and following", () => {
  it.each([
    [{ type: "wheel", deltaY: -3 }, true, "up"],
    [{ type: "wheel", deltaY: 3 }, true, "down"],
    [{ type: "ui-scroll-intent", deltaY: -1 }, true, "up"],
    [{ type: "touchmove", touchDeltaY: 12 }, true, "up"],
    [{ type: "pointerdown" }, true, "none"],
    [{ type: "keydown", key: "PageUp" }, true, "up"],
    [{ type: "keydown", key: "Home" }, true, "up"],
    [{ type: "keydown", key: " " }, true, "down"],
    [{ type: "keydown", key: " ", inField: true }, false, "none"],
    [{ type: "keydown", key: "a" }, false, "none"],
  ] as const)("%o", (event, intent, direction) => {
    expect(classify_intent(event)).toEqual({ intent, direction });
  });

  it.each([
    ["moving up", -10, metrics(1500), false, false],
    ["at the bottom", 0, metrics(1500), false, true],
    ["at the bottom with a newer page", 0, metrics(1500), true, false],
    ["moving down near the bottom", 10, metrics(1460), false, true],
    ["still near the bottom without moving", 0, metrics(1460), false, false],
    ["moving down far away", 10, metrics(100), false, false],
  ])("%s", (_name, moved, m, newer, expected) => {
    expect(follow_after_user_scroll(moved, m, newer)).toBe(expected);
  });
});

describe("load_decision", () => {
  const base: LoadInputs = { placed: true, pageBusy: false, pageError: false, settling: false, hasOlder: true, hasNewer: false, following: false, metrics: metrics(20) };
  it.each([
    ["near the top after a user scroll", {}, "user", { load: "older", stopFollowing: true }],
    ["while a page loads", { pageBusy: true }, "user", null],
    ["after a failure", { pageError: true }, "user", null],
    ["while settling", { settling: true }, "user", null],
    ["before placement", { placed: false }, "user", null],
    ["without an older page", { hasOlder: false }, "user", null],
    ["near the bottom with a newer page", { metrics: metrics(1480), hasNewer: true }, "user", { load: "newer" }],
    ["a layout pass near the top", {}, "layout", null],
    ["a layout pass whose content fits", { metrics: metrics(0, 300) }, "layout", { load: "older", stopFollowing: false }],
    ["a layout pass following near the bottom", { metrics: metrics(1480), hasNewer: true, following: true }, "layout", { load: "newer" }],
  ] as const)("%s", (_name, over, cause, expected) => {
    expect(load_decision({ ...base, ...over }, cause)).toEqual(expected);
  });

  it("reports away from the bottom only when placed, settled, ready, not empty and not following", () => {
    const away = { placed: true, pastInitial: true, ready: true, empty: false, following: false, hasNewer: false, metrics: metrics(1400) };
    expect(away_from_bottom(away)).toBe(true);
    expect(away_from_bottom({ ...away, metrics: metrics(1460) })).toBe(false);
    expect(away_from_bottom({ ...away, metrics: metrics(1500), hasNewer: true })).toBe(true);
    expect(away_from_bottom({ ...away, following: true })).toBe(false);
    expect(away_from_bottom({ ...away, pastInitial: false })).toBe(false);
  });
});

describe("rows and anchors", () => {
  const rows = Array.from({ length: 50 }, (_, i) => ({ id: `m${i}`, seq: String(i + 1), top: i * 40, bottom: i * 40 + 40 }));
  it("finds the first row below an edge by binary search", () => {
    expect([first_row_below(rows, -5), first_row_below(rows, 0), first_row_below(rows, 40), first_row_below(rows, 41), first_row_below(rows, 5000)]).toEqual([0, 0, 1, 1, 50]);
  });
  it("saves the row at the top edge with its offset", () => {
    expect(anchor_from_rows(rows, 415, false)).toEqual({ id: "m10", seq: "11", offset: -15, follow: false });
    expect(anchor_from_rows([], 0, true)).toBeNull();
  });
});

describe("read marking", () => {
  const list = { top: 0, bottom: 400, left: 0, right: 300 };
  const row = (id: string, seq: string, top: number, bottom: number, left = 0) => ({ id, seq, top, bottom, left, right: left + 300 });

  it.each([
    ["fully visible", row("a", "1", 10, 60), true],
    ["half visible", row("a", "1", 375, 425), true],
    ["less than half", row("a", "1", 376, 426), false],
    ["a tall row showing half the list", row("a", "1", -1000, 200), true],
    ["a tall row showing less", row("a", "1", -1000, 199), false],
    ["beside the list", row("a", "1", 10, 60, 300), false],
  ])("%s", (_name, r, expected) => {
    expect(row_counts_visible(r, list)).toBe(expected);
  });

  it("reports the largest seq seen for 100 ms, once, and restarts its clocks", () => {
    const marker = new ReadMarker("3");
    const rows = [row("a", "3", 0, 50), row("b", "4", 50, 100), row("c", "5", 100, 150), row("d", "6", 390, 440)];
    expect(marker.pass(rows, list, 1000)).toBeNull();
    expect(marker.pass(rows, list, 1050)).toBeNull();
    expect(marker.pass(rows, list, 1100)).toBe("5");
    expect(marker.pass(rows, list, 1200)).toBeNull();
    marker.restart();
    const more = [...rows, row("e", "7", 150, 200)];
    expect(marker.pass(more, list, 1300)).toBeNull();
    expect(marker.pass(more, list, 1400)).toBe("7");
  });

  it("counts at once right after placement, and never without a list size", () => {
    expect(new ReadMarker("0").pass([row("a", "2", 0, 50)], list, 0, true)).toBe("2");
    expect(new ReadMarker("0").pass([row("a", "2", 0, 50)], { ...list, bottom: 0 }, 0, true)).toBeNull();
  });
});

describe("motion rules", () => {
  it.each([
    ["a new row at the end", ["a", "b"], ["a", "b", "c"], true],
    ["a prepended page", ["b", "c"], ["a", "b", "c"], false],
    ["a vanished row", ["a", "b"], ["a", "c"], false],
    ["nothing new", ["a", "b"], ["a", "b"], false],
    ["the first layout", [], ["a"], false],
  ])("%s", (_name, before, after, expected) => {
    expect(layout_should_animate(before, after).animate).toBe(expected);
  });
  it("moves staying rows only for shifts of 0.5 to 400 px", () => {
    expect([0.4, 0.5, -120, 400, 401].map(position_shift_animates)).toEqual([false, true, true, true, false]);
  });
});
