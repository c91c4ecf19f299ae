// The preview refill after a local deletion of a conversation's last message.
import { describe, expect, it } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { api_request } from "../../service/client/api";
import type { MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";
import { PreviewRefill, REFILL_FAILED, refill_preview_after_local_delete } from "./preview-refill";

use_signed_in_session();

const msgs = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => message({ id: `m${from + i}`, seq: String(from + i), conversationId: "c1" }));
const conversation = direct("c1", { lastMessage: { id: "m100", seq: "100", text: "x", acceptedAt: "2026-01-01T00:00:00.000Z" } });

function deps(deleted: (id: string) => boolean) {
  const merged: string[][] = [];
  const logs: string[] = [];
  return {
    merged,
    logs,
    deps: {
      get: (path: string, signal: AbortSignal) => api_request(path, { signal }),
      merge: (_id: string, messages: MessageRecord[]) => void merged.push(messages.map((m) => m.seq)),
      deleted: (_c: string, id: string) => deleted(id),
      conversations: () => [conversation],
      log: (m: string) => void logs.push(m),
    },
  };
}

describe("refill_preview_after_local_delete", () => {
  it.each([
    ["a page holding a message not deleted here", (id: string) => Number(id.slice(1)) >= 40, { 100: [msgs(50, 99), true], 50: [msgs(1, 49), true] }, ["/conversations/c1/messages?beforeSeq=100&limit=50", "/conversations/c1/messages?beforeSeq=50&limit=50"]],
    ["hasMore false", () => true, { 100: [msgs(50, 99), false] }, ["/conversations/c1/messages?beforeSeq=100&limit=50"]],
    ["an empty page", () => true, { 100: [msgs(50, 99), true], 50: [[], true] }, ["/conversations/c1/messages?beforeSeq=100&limit=50", "/conversations/c1/messages?beforeSeq=50&limit=50"]],
    ["a smallest seq not below the cursor", () => true, { 100: [msgs(50, 99), true], 50: [msgs(50, 60), true] }, ["/conversations/c1/messages?beforeSeq=100&limit=50", "/conversations/c1/messages?beforeSeq=50&limit=50"]],
  ] as const)("stops at %s", async (_name, deleted, pages, paths) => {
    const fake = install_fake_fetch((call) => {
      const before = Number(new URLSearchParams(call.path.split("?")[1]).get("beforeSeq"));
      const page = (pages as Record<number, readonly [MessageRecord[], boolean]>)[before];
      return page ? json_reply(200, { messages: page[0], hasMore: page[1] }) : json_reply(500, { error: "unexpected" });
    });
    const h = deps(deleted);
    await refill_preview_after_local_delete(h.deps, conversation, new AbortController().signal);
    expect(fake.calls.map((c) => c.path)).toEqual(paths);
  });

  it("logs a failure, and walks again only when the set to refill changes", async () => {
    install_fake_fetch(() => json_reply(503, { error: "unavailable" }));
    const h = deps(() => true);
    const refill = new PreviewRefill(h.deps);
    refill.refresh();
    refill.refresh();
    await new Promise((r) => setTimeout(r, 10));
    expect(h.logs).toEqual([REFILL_FAILED]);
    refill.dispose();
  });
});

it("shows its user texts as written", () => {
  expect(REFILL_FAILED).toBe("加载本地删除后的会话预览失败");
});
