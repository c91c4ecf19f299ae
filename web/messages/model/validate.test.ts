import { describe, expect, it } from "vitest";
import { parse_contact_requests, parse_conversation_snapshot, parse_group_online_counts } from "./validate";
import { direct, group } from "./test-records";

const snapshot = (conversations: unknown, extra: Record<string, unknown> = {}) => ({ conversations, ...extra });

describe("conversation snapshot replies", () => {
  it("keeps records whole, members it does not read included", () => {
    const record = { ...direct("c1"), futureField: { a: 1 } };
    const parsed = parse_conversation_snapshot(snapshot([record, group("g1")], { hiddenConversationIds: ["h"] }));
    expect(parsed.conversations[0]).toBe(record);
    expect(parsed.hiddenIds).toEqual(["h"]);
    expect(parsed.mutedIds).toBeNull();
  });

  it.each([
    ["conversations not a list", { conversations: {} }],
    ["a reply that is not an object", null],
    ["a 21-digit seq", snapshot([direct("c1", { nextSeq: "123456789012345678901" })])],
    ["a seq as a number", snapshot([{ ...direct("c1"), lastReadSeq: 5 }])],
    ["a seq with a sign", snapshot([direct("c1", { lastReadSeq: "-1" })])],
    ["a number for text", snapshot([direct("c1", { lastMessage: { id: "m", seq: "1", text: 5 as unknown as string, acceptedAt: "t" } })])],
    ["an empty id", snapshot([direct("")])],
    ["an unknown kind", snapshot([{ ...direct("c1"), kind: "CHANNEL" }])],
    ["the same id twice", snapshot([direct("c1"), direct("c1")])],
    ["hidden ids not a list", snapshot([], { hiddenConversationIds: "c1" })],
    ["a muted id that is no string", snapshot([], { notificationMutedConversationIds: [7] })],
    ["an unread count that is text", snapshot([{ ...direct("c1"), unreadCount: "3" }])],
  ])("refuses %s with the load's text", (_name, reply) => {
    expect(() => parse_conversation_snapshot(reply)).toThrow("会话列表格式无效");
  });

  it("accepts a 20-digit seq", () => {
    expect(() => parse_conversation_snapshot(snapshot([direct("c1", { nextSeq: "18446744073709551615" })]))).not.toThrow();
  });
});

describe("friend request replies", () => {
  const request = (id: string, createdAt: string) => ({
    id,
    user: { id: `u-${id}`, displayName: "A", avatarId: 1 },
    message: "",
    source: "number_search",
    sourceGroupName: "",
    createdAt,
  });

  it("orders newest first", () => {
    const parsed = parse_contact_requests({ incoming: [request("old", "2026-01-01T00:00:00.000Z"), request("new", "2026-02-01T00:00:00.000Z")] });
    expect(parsed.map((r) => r.id)).toEqual(["new", "old"]);
  });

  it.each([
    ["incoming not a list", { incoming: "x" }],
    ["a request without a user", { incoming: [{ ...request("a", "t"), user: null }] }],
    ["an empty id", { incoming: [request("", "t")] }],
  ])("refuses %s", (_name, reply) => {
    expect(() => parse_contact_requests(reply)).toThrow("好友请求格式无效");
  });
});

describe("group online counts", () => {
  it("reads a map and refuses a count that is not a whole number", () => {
    expect(parse_group_online_counts({ counts: { g1: 2 } }).get("g1")).toBe(2);
    expect(() => parse_group_online_counts({ counts: { g1: "2" } })).toThrow();
  });
});
