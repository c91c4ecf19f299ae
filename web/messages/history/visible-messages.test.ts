import { describe, expect, it } from "vitest";
import type { MessageQuote } from "../model/records";
import { EMPTY_PAGE_STATE } from "./conversation-pages";
import { direct, group, message } from "../model/test-records";
import { cached_page_active } from "./use-cached-first-page";
import { cached_first_page, visible_messages } from "./visible-messages";

const quote = (seq: string): MessageQuote => ({ messageId: "q", seq, senderUserId: "u2", senderName: "", kind: "text", summary: "s", recalled: false });

describe("cached_first_page", () => {
  it("drops 20-digit seqs, bad versions, other conversations and seqs below the boundary; quotes with bad seqs go", () => {
    const rows = [
      message({ id: "long", seq: "1".repeat(20) }),
      message({ id: "max", seq: "9".repeat(19), quote: quote("12") }),
      message({ id: "below", seq: "9" }),
      message({ id: "badversion", seq: "11", retentionVersion: "x" }),
      message({ id: "other", seq: "12", conversationId: "c2" }),
      message({ id: "quoted-below", seq: "13", quote: quote("3") }),
      message({ id: "quoted-bad", seq: "14", quote: quote("-1") }),
      message({ id: "ok", seq: "10", retentionVersion: "2", quote: quote("10") }),
    ];
    const page = cached_first_page(rows, "c1", "10");
    expect(page.map((m) => [m.id, m.quote?.seq ?? null])).toEqual([
      ["ok", "10"],
      ["quoted-below", null],
      ["quoted-bad", null],
      ["max", "12"],
    ]);
  });
});

describe("visible_messages", () => {
  const records = { has: (_c: string, id: string) => id === "deleted" };
  it("shows the cached page until ready, pending sends once at the end, no locally deleted ones, nothing when denied", () => {
    const window = [message({ id: "a", seq: "1" }), message({ id: "deleted", seq: "2" })];
    const pending = [message({ id: "p", seq: "0", senderUserId: "me", clientMessageId: "k" }), message({ id: "p2", seq: "0", senderUserId: "me", clientMessageId: "k" })];
    const live = [message({ id: "server-p", seq: "3", senderUserId: "me", clientMessageId: "k" })];
    const base = { window, ready: true, denied: false, cached: [message({ id: "cached" })], pending, live, records, isGone: () => false, fading: () => false };
    expect(visible_messages(base).map((m) => m.id)).toEqual(["a", "server-p"]);
    expect(visible_messages({ ...base, ready: false, pending: [] }).map((m) => m.id)).toEqual(["cached"]);
    expect(visible_messages({ ...base, denied: true })).toEqual([]);
  });
});

describe("cached_page_active", () => {
  it.each([
    { name: "a direct conversation not yet loaded", record: direct("c1"), window: {}, allowed: true, active: true },
    { name: "a pending deletion check", record: direct("c1"), window: {}, allowed: false, active: false },
    { name: "a group without its boundary", record: group("g1", { historyStartSeq: undefined }), window: {}, allowed: true, active: false },
    { name: "a ready window", record: direct("c1"), window: { ready: true }, allowed: true, active: false },
    { name: "a denied window", record: direct("c1"), window: { accessDenied: true }, allowed: true, active: false },
  ])("$name", ({ record, window, allowed, active }) => {
    expect(cached_page_active(record, { ...EMPTY_PAGE_STATE, ...window }, allowed)).toBe(active);
  });
});
