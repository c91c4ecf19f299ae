// The message cache's browser store in Chromium: the real IndexedDB and its transaction rules
// (a transaction ends once no request is pending), which an in-memory fake may not hold to.
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { CHROMIUM_PATH, launch_chromium_profile, start_dev_server, without_packages, type ChromiumProfile, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../../service/client/test-requires";

let server: DevServer;
let context: BrowserContext;
let profile: ChromiumProfile;
let page: Page;

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("the message cache's browser store in Chromium", () => {
  beforeAll(async () => {
    profile = await launch_chromium_profile("quorvin-message-cache-");
    server = await start_dev_server(without_packages(profile.dir));
    context = profile.context;
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(server.url("messages/test-pages/message-cache/index.html"));
    await page.waitForFunction(() => document.title === "ready");
  }, 60_000);

  afterAll(async () => {
    await server?.close();
    await profile?.close();
  });

  it("stores, reads in seq order, deletes with quotes marked, and survives a new facade", async () => {
    const result = await page.evaluate(async () => {
      const { create_message_cache } = window.messageCache;
      const user = "user:browser";
      const record = (id: string, conversationId: string, seq: string, quote: unknown = null) => ({
        id, conversationId, senderUserId: "u2", senderDeviceId: "d2", clientMessageId: `c-${id}`, seq,
        payloadKind: "PLAIN" as const, text: id, encryptedPayload: null, file: null, files: [],
        acceptedAt: `2026-01-01T00:00:${seq.padStart(2, "0")}.000Z`, quote: quote as never,
      });
      const q = { messageId: "m9", seq: "9", senderUserId: "u2", senderName: "B", kind: "text", summary: "m9", recalled: false };
      const cache = create_message_cache(user);
      await cache.cache_messages([record("m10", "a", "10", q), record("m9", "a", "9"), record("b1", "b", "1"), record("c1", "c", "1")], user);
      const first = (await create_message_cache(user).cached_messages("a")).map((m) => m.id);
      await cache.delete_cached_messages("a", ["m9"], user);
      const after = await create_message_cache(user).cached_messages("a");
      return { first, after: after.map((m) => [m.id, m.quote?.summary, m.quote?.recalled]), others: (await cache.cached_messages("b")).length };
    });
    expect(result).toEqual({ first: ["m9", "m10"], after: [["m10", "原消息已删除", true]], others: 1 });
  });

  it("closes its connection when another page upgrades the database", async () => {
    const upgraded = await page.evaluate(async () => {
      const user = "user:upgrade";
      const cache = window.messageCache.create_message_cache(user);
      await cache.cache_messages([{ id: "m1", conversationId: "a", senderUserId: "u2", senderDeviceId: "", clientMessageId: "x", seq: "1", payloadKind: "PLAIN", text: "t", encryptedPayload: null, file: null, files: [], acceptedAt: "2026-01-01T00:00:00.000Z", quote: null }], user);
      const version = await new Promise<number>((resolve, reject) => {
        const open = indexedDB.open(`quorvin-messages:${user}`, 4);
        open.onblocked = () => reject(new Error("blocked by the cache's connection"));
        open.onsuccess = () => {
          const v = open.result.version;
          open.result.close();
          resolve(v);
        };
        open.onerror = () => reject(open.error);
      });
      return version;
    });
    expect(upgraded).toBe(4);
  });
});
