import { describe, expect, it } from "vitest";
import type { OverlayLike } from "../menu/deleted-records";
import type { ConversationRecord, MessageRecord } from "../model/records";
import { direct, group, message } from "../model/test-records";
import { visible_conversations, type VisibleConversationsInput } from "./visible-conversations";

const none = { has: () => false };
const plain_overlay: OverlayLike = { is_gone: () => false, apply: (m) => m };
const preview = (m: MessageRecord) => ({ id: m.id, seq: m.seq, text: m.text ?? "", acceptedAt: m.acceptedAt });

function run(conversations: ConversationRecord[], extra: Partial<VisibleConversationsInput> = {}) {
  return visible_conversations({ conversations, live: new Map(), records: none, overlay: plain_overlay, query: "", ...extra });
}
const ids = (list: ReturnType<typeof run>) => list.map((e) => (e.hit ? `${e.conversation.id}:${e.hit.id}` : e.conversation.id));
const at = (acceptedAt: string, id = "m") => ({ id, seq: "1", text: "x", acceptedAt });

describe("visible_conversations ordering", () => {
  it.each([
    [
      "a later pin first despite newer messages; pinned before unpinned",
      [
        direct("a", { pinnedAt: "2026-02-01T00:00:00.000Z", lastMessage: at("2026-01-01T00:00:00.000Z") }),
        direct("b", { pinnedAt: "2026-02-02T00:00:00.000Z", lastMessage: at("2025-01-01T00:00:00.000Z") }),
        direct("c", { lastMessage: at("2026-03-01T00:00:00.000Z") }),
      ],
      ["b", "a", "c"],
    ],
    [
      "no messages sorts by createdAt",
      [direct("a", { createdAt: "2026-01-01T00:00:00.000Z" }), direct("b", { createdAt: "2026-01-03T00:00:00.000Z" }), direct("c", { lastMessage: at("2026-01-02T00:00:00.000Z") })],
      ["b", "c", "a"],
    ],
    [
      "equal activity keeps the list order",
      [direct("x", { lastMessage: at("2026-01-02T00:00:00.000Z") }), direct("y", { lastMessage: at("2026-01-02T00:00:00.000Z") }), direct("z", { lastMessage: at("2026-01-02T00:00:00Z") })],
      ["x", "y", "z"],
    ],
    [
      "times are compared as instants, whatever their form",
      [
        direct("a", { lastMessage: at("2026-01-02T00:00:00Z") }),
        direct("b", { lastMessage: at("2026-01-02T00:00:00.500Z") }),
        direct("c", { lastMessage: at("2026-01-02T08:00:01+08:00") }),
        direct("d", { pinnedAt: "2026-01-01T00:00:00Z" }),
        direct("e", { pinnedAt: "2026-01-01T00:00:00.250Z" }),
      ],
      ["e", "d", "c", "b", "a"],
    ],
  ])("%s", (_name, list, order) => {
    expect(ids(run(list))).toEqual(order);
  });

  it("corrects a locally deleted or expired preview from the held messages before ordering", () => {
    const older = message({ id: "m1", conversationId: "a", seq: "1", text: "较早", acceptedAt: "2026-01-01T00:00:00.000Z" });
    const last = message({ id: "m2", conversationId: "a", seq: "2", text: "已删", acceptedAt: "2026-01-05T00:00:00.000Z" });
    const list = [direct("a", { lastMessage: preview(last) }), direct("b", { lastMessage: at("2026-01-03T00:00:00.000Z") })];
    const out = run(list, { live: new Map([["a", [older, last]]]), records: { has: (_c, m) => m === "m2" } });
    expect(ids(out)).toEqual(["b", "a"]);
    expect(out[1]!.conversation.lastMessage).toMatchObject({ id: "m1", text: "较早" });
    const expired = run(list, { live: new Map([["a", [older, last]]]), overlay: { ...plain_overlay, is_gone: (m) => m.id === "m2" } });
    expect(expired[1]!.conversation.lastMessage?.text).toBe("较早");
  });
});

describe("visible_conversations search", () => {
  const m = (id: string, seq: string, text: string, conversationId = "a") => message({ id, seq, text, conversationId });
  const a = direct("a", { otherUser: { ...direct("a").otherUser!, displayName: "王小明", accountNumber: "600123" }, lastMessage: at("2026-01-03T00:00:00.000Z") });
  const g = group("g", { group: { ...group("g").group!, name: "羽毛球俱乐部" }, lastMessage: at("2026-01-02T00:00:00.000Z") });
  const live = new Map([["a", [m("a1", "1", "周末打球"), m("a2", "2", "球场订好了"), m("a3", "3", "今天不行"), m("a4", "4", "带球拍")]]]);

  it("gives one entry per matching held message, newest first", () => {
    expect(ids(run([g, a], { live, query: " 球 " }))).toEqual(["a:a4", "a:a2", "a:a1", "g"]);
  });

  it("finds a conversation by account number, group name or display name when no message matches", () => {
    expect(ids(run([g, a], { live, query: "600123" }))).toEqual(["a"]);
    expect(ids(run([g, a], { live, query: "俱乐部" }))).toEqual(["g"]);
    expect(ids(run([g, a], { live, query: "小明" }))).toEqual(["a"]);
    expect(ids(run([g, a], { live, query: "没有" }))).toEqual([]);
  });

  it("leaves out locally deleted and expired messages, and reads the search's hit store", () => {
    const hits = new Map([["g", [m("g1", "7", "旧的球赛", "g")]]]);
    const out = run([g, a], { live, hits, query: "球", records: { has: (_c, id) => id === "a4" }, overlay: { ...plain_overlay, is_gone: (x) => x.id === "a2" } });
    expect(ids(out)).toEqual(["a:a1", "g:g1"]);
    expect(out[1]!.hit).toMatchObject({ conversationId: "g", preview: "旧的球赛", field: "text" });
  });

  it("reuses a conversation's search entries only for the same held list, query and revision", () => {
    const deleted = new Set<string>();
    const records = { has: (_c: string, id: string) => deleted.has(id) };
    const pass = (revision: number, held = live) => ids(run([g, a], { live: held, query: "球", records, revision }));
    expect(pass(1)).toEqual(["a:a4", "a:a2", "a:a1", "g"]);
    deleted.add("a4");
    expect(pass(2)).toEqual(["a:a2", "a:a1", "g"]);
    const newer = new Map([["a", [...live.get("a")!, m("a5", "5", "新球场")]]]);
    expect(pass(2, newer)).toEqual(["a:a5", "a:a2", "a:a1", "g"]);
  });

  it("searches 128 characters and refuses 129", () => {
    const long = "字".repeat(128);
    const with_long = new Map([["a", [m("l1", "9", long)]]]);
    expect(ids(run([a], { live: with_long, query: long }))).toEqual(["a:l1"]);
    expect(run([a], { live: with_long, query: long + "字" })).toEqual([]);
  });
});
