// The message-cache suite, run in WebKit against the program's own cache commands and SQLite:
// the first run stores three conversations and deletes a quoted message; the second run, a new
// program over the same directory, reads them back.
import { bind_message_cache, create_message_cache, read_cached_messages, type FileCleanup } from "../../../../web/messages/cache/message-cache";
import { REMOVED_QUOTE_SUMMARY, type MessageRecord } from "../../../../web/messages/model/records";
import { invoke } from "../../../../web/bridge/native-bridge";
import { type Case, check, run_suite } from "../../page-suite";

const USER = "user:gui-cache";

/** JSON with sorted keys: equal texts mean equal records, an absent member apart from a null one. */
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v) ? Object.fromEntries(Object.entries(v).sort(([a], [b]) => (a < b ? -1 : 1))) : v,
  );
}

function same(actual: unknown, expected: unknown, what: string): void {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

function record(id: string, conversationId: string, seq: string, over: Partial<MessageRecord> & Record<string, unknown> = {}): MessageRecord {
  return {
    id,
    conversationId,
    senderUserId: "u-peer",
    senderDeviceId: "d-peer",
    clientMessageId: `client-${id}`,
    seq,
    payloadKind: "PLAIN",
    text: `消息 ${id}`,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: `2026-02-01T10:00:${seq.padStart(2, "0")}.000Z`,
    quote: null,
    ...over,
  } as MessageRecord;
}

const file = {
  id: "file-1",
  conversationId: "c-b",
  filename: "报告.pdf",
  size: "5242881",
  mime: "application/pdf",
  chunkSize: 5242880,
  chunkCount: 2,
  blake3: "AAAA",
  noncePrefix: "BBBB",
  encryptionVersion: 1,
  voiceDurationMs: 0,
  imageWidth: 0,
  imageHeight: 0,
  imagePreview: "",
  keyEnvelopes: [],
};

const quote_of = (m: MessageRecord) => ({ messageId: m.id, seq: m.seq, senderUserId: m.senderUserId, senderName: "对方", kind: "text", summary: m.text!, recalled: false });

const a1 = record("9f1c2d3e-0000-4000-8000-000000000001", "c-a", "1", { expiresAt: null });
const a2 = record("1a2b3c4d-0000-4000-8000-000000000002", "c-a", "2");
const a3 = record("ffee0000-0000-4000-8000-000000000003", "c-a", "10", { expiresAt: "2026-03-01T00:00:00.000Z", retentionVersion: "4", reactionSummary: { "👍": 2 } });
const a4 = record("00aa0000-0000-4000-8000-000000000004", "c-a", "9", { quote: quote_of(a1), groupSenderName: "老王" });
const b1 = record("b1", "c-b", "3", { payloadKind: "FILE", text: null, file, files: [file] });
const c1 = record("c1", "c-c", "7", { payloadKind: "ENCRYPTED", text: null, encryptedPayload: { v: 1, box: "opaque" } });
const c2 = record("c2", "c-c", "8", { senderUserId: USER, text: "" });
const d1 = record("d1", "c-d", "1");
const d2 = record("d2", "c-d", "2", { quote: quote_of(d1) });

const expected: Record<string, MessageRecord[]> = {
  "c-a": [a1, a2, a4, a3],
  "c-b": [b1],
  "c-c": [c1, c2],
};
const after_deletion = [{ ...d2, quote: { ...d2.quote!, summary: REMOVED_QUOTE_SUMMARY, recalled: true } }];

const cleaned: string[] = [];
const cleanup: FileCleanup = { queue: (_user, ids) => void cleaned.push(...ids), run: () => {} };
const facade = () => create_message_cache(USER, { cleanup, message_is_gone: () => false });

const first_run: Case[] = [
  [
    "messages of three conversations are stored and read back whole",
    async () => {
      await facade().cache_messages([a3, b1, a1, c2, a2, c1, a4], USER);
      const fresh = facade();
      for (const [conversation, records] of Object.entries(expected)) same(await fresh.cached_messages(conversation), records, conversation);
      const read = await fresh.cached_messages("c-a");
      check(!("expiresAt" in read[1]!), "an absent expiresAt stays absent");
      check(read[0]!.expiresAt === null, "a null expiresAt stays null");
    },
  ],
  [
    "a deleted message's quotes read 原消息已删除",
    async () => {
      const cache = facade();
      await cache.cache_messages([d1, d2], USER);
      await cache.delete_cached_messages("c-d", [d1.id], USER);
      same(await cache.cached_messages("c-d"), after_deletion, "the same facade");
      same(await facade().cached_messages("c-d"), after_deletion, "a new facade");
    },
  ],
  [
    "a batch refused by the shell rejects with the shell's text and the next one is stored",
    async () => {
      const cache = facade();
      // One above the largest signed 64-bit number: the shell refuses the whole batch.
      const refused_batch = [record("x1", "c-x", "5"), record("x2", "c-x", "9223372036854775808")];
      let refused: unknown = null;
      await cache.cache_messages(refused_batch, USER).catch((error: unknown) => (refused = error));
      check(typeof refused === "string" && refused.includes("cache_account_messages"), `the shell's text: ${String(refused)}`);
      await cache.cache_messages([record("x3", "c-x", "6")], USER);
      same((await facade().cached_messages("c-x")).map((m) => m.id), ["x3"], "after the refusal");
    },
  ],
];

const second_run: Case[] = [
  [
    "after a restart the first page comes back from SQLite",
    async () => {
      bind_message_cache(USER, "session-2");
      for (const [conversation, records] of Object.entries(expected)) {
        same(await read_cached_messages(conversation, USER, "session-2"), records, conversation);
      }
      same(await read_cached_messages("c-d", USER, "session-2"), after_deletion, "c-d");
      same(await read_cached_messages("c-a", "user:other", "session-2"), [], "another user");
    },
  ],
];

const { run } = await invoke<{ run: string }>("message_cache_test_env");
run_suite(run === "2" ? second_run : first_run);
