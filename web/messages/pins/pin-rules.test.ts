import { describe, expect, it } from "vitest";
import { ApiError } from "../../service/client/api-error";
import type { MenuContext } from "../menu/actions";
import { direct, group, message } from "../model/test-records";
import { safe_image_preview } from "../view/view-names";
import { parse_pins_reply, pin_menu_entries, pin_update_error_text, pin_window, pins_path, result_after_change, shown_events, shown_pins, type PinEvent, type PinRecord } from "./pin-rules";
import { REAL_PREVIEW } from "../../files/test-pictures";

const loaded = [message({ id: "a", seq: "41" }), message({ id: "b", seq: "42" }), message({ id: "c", seq: "50" })];

describe("the window", () => {
  it.each([
    ["one page, nothing older or newer", false, false, { afterSeq: "0", beforeSeq: null }, "afterSeq=0"],
    ["older pages", true, false, { afterSeq: "40", beforeSeq: null }, "afterSeq=40"],
    ["newer pages", false, true, { afterSeq: "0", beforeSeq: "50" }, "afterSeq=0&beforeSeq=50"],
    ["both", true, true, { afterSeq: "40", beforeSeq: "50" }, "afterSeq=40&beforeSeq=50"],
  ])("%s", (_name, older, newer, window, query) => {
    expect(pin_window(loaded, older, newer)).toEqual(window);
    expect(pins_path("c 1", window)).toBe(`/conversations/c%201/pins?${query}`);
  });

  it("counts seqs as numbers, not text", () => {
    expect(pin_window([message({ seq: "9" }), message({ seq: "10" })], true, true)).toEqual({ afterSeq: "8", beforeSeq: "10" });
  });
});

const pin = (id: string, over: Partial<PinRecord> = {}): PinRecord => ({ id, scope: "EVERYONE", actorUserId: "me", actorName: "我", message: message({ id: `m-${id}`, seq: "45" }), ...over });
const event = (id: string, anchorSeq: string, over: Partial<PinEvent> = {}): PinEvent => ({ id, pinId: id, anchorSeq, createdAt: "2026-12-16T01:00:00Z", actorName: "甲", message: message({ id: `m-${id}` }), ...over });

describe("what shows", () => {
  it("hides gone and recalled pins, and events outside the window", () => {
    const pins = [pin("p1"), pin("p2", { message: message({ id: "gone" }) }), pin("p3", { message: message({ id: "r", recalledAt: "2026-12-16T01:00:00Z" }) })];
    expect(shown_pins(pins, (m) => m.id === "gone").map((p) => p.id)).toEqual(["p1"]);
    const events = [event("e1", "40"), event("e2", "39"), event("e3", "50"), event("e4", "51"), event("e5", "45", { message: message({ id: "gone" }) })];
    expect(shown_events(events, { afterSeq: "40", beforeSeq: "50" }, (m) => m.id === "gone").map((e) => e.id)).toEqual(["e1", "e3"]);
    expect(shown_events(events, { afterSeq: "0", beforeSeq: null }, () => false).map((e) => e.id)).toEqual(["e1", "e2", "e3", "e4", "e5"]);
  });

  it("reads the reply, leaving out malformed entries and refusing a reply without the lists", () => {
    const good = { id: "m1", conversationId: "c1", senderUserId: "u2", seq: "3", text: "hi" };
    const reply = {
      pins: [{ id: "p1", scope: "SELF", actorUserId: "me", actorName: "我", message: good }, { id: "p2", scope: "ALL", message: good }, { id: "p3", scope: "SELF", message: { ...good, conversationId: "c2" } }],
      events: [{ id: "e1", pinId: "p1", anchorSeq: "3", createdAt: "t", actorName: "我", message: good }, { id: "e2", anchorSeq: 3, message: good }],
    };
    const parsed = parse_pins_reply(reply, "c1");
    expect(parsed.pins.map((p) => p.id)).toEqual(["p1"]);
    expect(parsed.events.map((e) => e.id)).toEqual(["e1"]);
    expect(() => parse_pins_reply([], "c1")).toThrow("置顶消息格式无效");
  });
});

describe("changes", () => {
  it.each([
    [new ApiError(403, "message_pin_forbidden"), false, "你没有修改群共享置顶的权限，请刷新群资料"],
    [new ApiError(403, "message_pin_forbidden"), true, "你没有修改群共享置顶的权限，请刷新群资料"],
    [new ApiError(404, "message_not_found"), false, "置顶失败，消息可能已失效，请重试"],
    [new TypeError("network"), true, "取消置顶失败，请检查连接后重试"],
  ])("%s (remove %s) → %s", (error, remove, text) => {
    expect(pin_update_error_text(error, remove)).toBe(text);
  });

  it("drops the removed pin, or the user's earlier pins of that scope, with their events", () => {
    const target = message({ id: "m-x" });
    const result = {
      pins: [pin("p1", { message: target }), pin("p2", { message: target, scope: "SELF" }), pin("p3", { message: target, actorUserId: "other" }), pin("p4")],
      events: [event("p1", "1"), event("p3", "1"), event("p4", "1")],
    };
    const removed = result_after_change(result, { message: target, scope: "EVERYONE", remove: true, pinId: "p4" }, "me");
    expect([removed.pins.map((p) => p.id), removed.events.map((e) => e.id)]).toEqual([["p1", "p2", "p3"], ["p1", "p3"]]);
    const added = result_after_change(result, { message: target, scope: "EVERYONE", remove: false }, "me");
    expect([added.pins.map((p) => p.id), added.events.map((e) => e.id)]).toEqual([["p2", "p3", "p4"], ["p3", "p4"]]);
  });
});

describe("the menu entries", () => {
  const target = message({ id: "m1" });
  const context = (over: Partial<MenuContext>): MenuContext => ({ conversation: null, conversationTitle: "小林", ownUserId: "me", ownRole: null, online: true, textSubmitting: false, ...over });
  const labels = (c: MenuContext, pins: PinRecord[] = []) => pin_menu_entries(c, pins, target, () => {}).map((a) => [a.label, !!a.disabled]);

  it.each([
    ["direct", context({ conversation: direct("c1") }), [["仅为我置顶", false], ["同时为 小林 置顶", false]]],
    ["a plain member", context({ conversation: group("g1"), ownRole: "MEMBER" }), [["仅为我置顶", false]]],
    ["an admin", context({ conversation: group("g1"), ownRole: "ADMIN" }), [["仅为我置顶", false], ["为所有人置顶", false]]],
    ["the group's owner", context({ conversation: group("g1", { group: { ownerUserId: "me" } as never }), ownRole: "MEMBER" }), [["仅为我置顶", false], ["为所有人置顶", false]]],
    ["the file assistant", context({ conversation: direct("fa", { otherUser: { id: "me", displayName: "", isFileAssistant: true } as never }) }), [["仅为我置顶", false]]],
    ["offline", context({ conversation: direct("c1"), online: false }), [["仅为我置顶", true], ["同时为 小林 置顶", true]]],
  ])("%s", (_name, c, expected) => {
    expect(labels(c)).toEqual(expected);
  });

  it("offers the 取消 forms for the user's own pins only", () => {
    const own = [pin("p1", { message: target, scope: "SELF" }), pin("p2", { message: target })];
    expect(labels(context({ conversation: direct("c1") }), own)).toEqual([["取消为我置顶", false], ["取消共同置顶", false]]);
    expect(labels(context({ conversation: group("g1"), ownRole: "ADMIN" }), own)).toEqual([["取消为我置顶", false], ["取消为所有人置顶", false]]);
    const others = own.map((p) => ({ ...p, actorUserId: "other" }));
    expect(labels(context({ conversation: group("g1"), ownRole: "ADMIN" }), others)).toEqual([["仅为我置顶", false], ["为所有人置顶", false]]);
  });
});

describe("the bar's thumbnail", () => {
  it.each([
    ["a JPEG", REAL_PREVIEW, `data:image/jpeg;base64,${REAL_PREVIEW}`],
    ["a JPEG start without a frame", "/9j/4AAQSkZJRg==", null],
    ["https:", "https://example.invalid/a.jpg", null],
    ["javascript:", "javascript:alert(1)", null],
    ["quotes", '"/><img src=x>', null],
    ["empty", "", null],
  ])("%s", (_name, value, expected) => {
    expect(safe_image_preview(value)).toBe(expected);
  });
});
