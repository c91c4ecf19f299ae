import { describe, expect, it } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { message } from "../model/test-records";
import { RANGE_FAILED_TEXT, fetch_selection_range } from "./selection-range";

use_signed_in_session();

const at = (seq: number, overrides = {}) => message({ id: `m${seq}`, seq: String(seq), ...overrides });
const span = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => at(from + i));
const signal = () => new AbortController().signal;

/** Serves `afterSeq` pages of the conversation's messages 1 to `last`. */
function serve(last: number) {
  const all = span(1, last);
  return install_fake_fetch((call) => {
    const q = new URL(call.path, "http://x").searchParams;
    const after = Number(q.get("afterSeq"));
    const limit = Number(q.get("limit"));
    const page = all.filter((m) => Number(m.seq) > after).slice(0, limit);
    return json_reply(200, { messages: page, hasMore: Number(page.at(-1)?.seq ?? last) < last });
  });
}

describe("fetch_selection_range", () => {
  it("takes both ends from the loaded window without a request, in seq order, selectable only", async () => {
    const { calls } = install_fake_fetch(() => json_reply(500, {}));
    const loaded = [...span(10, 14), at(15, { clientMessageId: "m15" }), at(16, { conversationId: "other" })];
    const result = await fetch_selection_range(loaded[4]!, loaded[1]!, loaded, signal());
    expect(result.map((m) => m.id)).toEqual(["m11", "m12", "m13", "m14"]);
    expect(calls).toHaveLength(0);
  });

  it("fills a gap in pages of 200 from low − 1, keeping the loaded copies", async () => {
    const { calls } = serve(600);
    const loaded = span(500, 600).map((m) => (m.seq === "500" ? { ...m, text: "loaded copy" } : m));
    const target = at(3);
    const result = await fetch_selection_range(loaded[50]!, target, loaded, signal());
    expect(calls.map((c) => c.path)).toEqual([
      "/conversations/c1/messages?afterSeq=2&limit=200",
      "/conversations/c1/messages?afterSeq=202&limit=200",
      "/conversations/c1/messages?afterSeq=402&limit=200",
    ]);
    expect(result).toHaveLength(548);
    expect(result[0]!.id).toBe("m3");
    expect(result.at(-1)!.id).toBe("m550");
    expect(result.find((m) => m.seq === "500")!.text).toBe("loaded copy");
  });

  it("starts at 0 for a target at seq 1, stopping when the service has no more", async () => {
    const { calls } = serve(5);
    const result = await fetch_selection_range(at(5), at(1), [at(5)], signal());
    expect(result.map((m) => m.seq)).toEqual(["1", "2", "3", "4", "5"]);
    expect(calls.map((c) => c.path)).toEqual(["/conversations/c1/messages?afterSeq=0&limit=200"]);
  });

  it.each([
    ["a cursor that does not advance", () => json_reply(200, { messages: [], hasMore: true })],
    ["a walk without the target", () => json_reply(200, { messages: [at(4), at(6)], hasMore: false })],
    ["a failed request", () => json_reply(500, { error: "boom" })],
  ])("%s fails with the range text", async (_, reply) => {
    install_fake_fetch(reply);
    await expect(fetch_selection_range(at(9), at(5), [at(9)], signal())).rejects.toThrow(RANGE_FAILED_TEXT);
  });

  it("a cancelled walk stays a cancellation", async () => {
    install_fake_fetch(() => new Promise(() => {}));
    const controller = new AbortController();
    const walk = fetch_selection_range(at(9), at(5), [at(9)], controller.signal);
    controller.abort(new DOMException("scope changed", "AbortError"));
    await expect(walk).rejects.toMatchObject({ name: "AbortError" });
  });
});

it("shows its user texts as written", () => {
  expect(RANGE_FAILED_TEXT).toBe("无法补选完整范围。请确认目标消息仍可访问，然后重试");
});
