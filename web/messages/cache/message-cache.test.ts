// The message cache facade over its two persistent roads: the shell's cache commands (the fake
// shell, checked against the command contract, over a small model of the shell's cache) and the
// browser store (fake-indexeddb). One row per behaviour; a row names the roads it runs on.
import { randomUUID } from "node:crypto";
import { IDBFactory, IDBKeyRange } from "fake-indexeddb";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { browser_database_name, browser_message_store } from "./browser-store";
import { CacheMemory } from "./memory";
import type { CachedMessage } from "./records";
import type { StoreContext } from "./store";
import {
  bind_message_cache,
  create_message_cache,
  read_cached_messages,
  RECALL_CLEANUP_FAILED,
  type InterfaceMessageCache,
  type MessageCacheDeps,
} from "./message-cache";
import { RECALLED_QUOTE_SUMMARY, REMOVED_QUOTE_SUMMARY, type MessageQuote, type MessageRecord } from "../model/records";
import { UNREADABLE_ROWS_WARNING } from "./shell-store";
import { attachment, message } from "../model/test-records";

type Road = "shell" | "browser";

const USER = "user:1";

const quote = (messageId: string, over: Partial<MessageQuote> = {}): MessageQuote => ({
  messageId,
  seq: "1",
  senderUserId: "u2",
  senderName: "B",
  kind: "text",
  summary: "hi",
  recalled: false,
  ...over,
});

const recalled = (m: MessageRecord): MessageRecord => ({ ...m, recalledAt: "2026-01-01T00:01:00.000Z", text: null, file: null, files: [], quote: null });

const ids = (records: readonly MessageRecord[]) => records.map((m) => m.id);

interface World {
  road: Road;
  cache: InterfaceMessageCache;
  memory: CacheMemory;
  /** Commands sent to the shell and clean-up calls, in order. */
  events: string[];
  logs: string[];
  /** Puts records straight into the persistent store. */
  seed(records: MessageRecord[]): Promise<void>;
  /** Every record of the persistent store. */
  stored(): Promise<MessageRecord[]>;
  /** The records of each cache_account_messages call (shell). */
  sent(): string[][];
  shell: ShellModel | null;
  /** A new facade of the same user over the same persistent store. */
  another(deps?: Partial<MessageCacheDeps>): InterfaceMessageCache;
}

/** The shell's cache as far as the facade relies on it: rows by id, the newest 200 by seq. */
class ShellModel {
  rows = new Map<string, CachedMessage>();
  fail_next_store: string | null = null;

  constructor(readonly shell: FakeShell, events: string[]) {
    shell.handle("account_cached_messages", (call) => {
      const { conversationId } = call.args as { conversationId: string };
      events.push(`read ${conversationId}`);
      const rows = [...this.rows.values()].filter((r) => r.conversationId === conversationId);
      rows.sort((a, b) => (BigInt(a.seq) < BigInt(b.seq) ? -1 : 1));
      return rows.slice(-200);
    });
    shell.handle("cache_account_messages", (call) => {
      const { messages } = call.args as { messages: CachedMessage[] };
      events.push(`store ${messages.map((m) => m.id).join(",")}`);
      if (this.fail_next_store) {
        const text = this.fail_next_store;
        this.fail_next_store = null;
        throw text;
      }
      for (const m of messages) this.rows.set(m.id, { ...m, messageJson: m.messageJson ?? null });
      return null;
    });
    shell.handle("delete_account_cached_messages", (call) => {
      const { ids } = call.args as { ids: string[] };
      events.push(`delete ${ids.length}`);
      for (const id of ids) this.rows.delete(id);
      return null;
    });
  }

  records(): MessageRecord[] {
    return [...this.rows.values()].map((r) => JSON.parse(r.messageJson!) as MessageRecord);
  }
}

const open_context: StoreContext = {
  is_hidden: () => false,
  is_tombstone: () => false,
  visible: () => true,
  held: () => new Map(),
  files: () => [],
  warn: () => {},
};

async function raw_database(user = USER): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const r = indexedDB.open(browser_database_name(user));
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

async function raw_all(store: string, user = USER): Promise<unknown[]> {
  const db = await raw_database(user);
  try {
    return await new Promise((resolve, reject) => {
      const r = db.transaction(store).objectStore(store).getAll();
      r.onsuccess = () => resolve(r.result);
      r.onerror = () => reject(r.error);
    });
  } finally {
    db.close();
  }
}

let shell: FakeShell | null = null;

function make_world(road: Road, memory = new CacheMemory()): World {
  const events: string[] = [];
  const logs: string[] = [];
  const deps = (over: Partial<MessageCacheDeps> = {}): Partial<MessageCacheDeps> => ({
    message_is_gone: () => false,
    cleanup: {
      queue: (user, files) => void events.push(`queue ${user} ${files.join(",")}`),
      run: (user) => void events.push(`clean ${user}`),
    },
    log: (text) => void logs.push(text),
    ...over,
  });
  let model: ShellModel | null = null;
  if (road === "shell") {
    shell = install_fake_shell();
    model = new ShellModel(shell, events);
  }
  const cache = create_message_cache(USER, deps({ memory }));
  return {
    road,
    cache,
    memory,
    events,
    logs,
    shell: model,
    async seed(records) {
      if (model) for (const r of records) model.rows.set(r.id, { id: r.id, conversationId: r.conversationId, senderUserId: r.senderUserId, seq: r.seq, text: r.text ?? "", acceptedAt: r.acceptedAt, messageJson: JSON.stringify(r) });
      else await browser_message_store(USER).write(records, open_context);
    },
    async stored() {
      if (model) return model.records();
      return (await raw_all("messages")) as MessageRecord[];
    },
    sent() {
      return events.filter((e) => e.startsWith("store ")).map((e) => e.slice(6).split(",").filter((id) => id !== ""));
    },
    another: (over) => create_message_cache(USER, deps(over)),
  };
}

beforeEach(() => {
  // A new, empty IndexedDB for every case.
  Object.assign(globalThis, { indexedDB: new IDBFactory(), IDBKeyRange });
});

afterEach(() => {
  shell?.uninstall();
  shell = null;
  bind_message_cache(null, null);
});

type Row = [name: string, roads: Road[], run: (w: World) => Promise<void>];

const both: Road[] = ["shell", "browser"];

const rows: Row[] = [
  [
    "a batch of three conversations reads each once and writes exactly the changed records",
    both,
    async (w) => {
      await w.seed([message({ id: "a1", conversationId: "a", seq: "1" }), message({ id: "b1", conversationId: "b", seq: "1" })]);
      const batch = [
        message({ id: "a2", conversationId: "a", seq: "2" }),
        message({ id: "b2", conversationId: "b", seq: "2" }),
        message({ id: "c1", conversationId: "c", seq: "1" }),
        message({ id: "a3", conversationId: "a", seq: "3" }),
      ];
      await w.cache.cache_messages(batch, USER);
      if (w.road === "shell") {
        expect(w.events).toEqual(["read a", "read b", "read c", "store a2,a3,b2,c1"]);
      }
      expect(ids(await w.stored()).sort()).toEqual(["a1", "a2", "a3", "b1", "b2", "c1"]);
      expect(ids(w.memory.list("a"))).toEqual(["a1", "a2", "a3"]);
    },
  ],
  [
    "an unchanged message arriving again is written again; the record keeps members the interface does not read",
    both,
    async (w) => {
      const m1 = { ...message({ id: "m1", expiresAt: null }), extra: { kept: true } } as MessageRecord;
      await w.seed([m1]);
      await w.cache.cache_messages([m1], USER);
      if (w.road === "shell") expect(w.sent()).toEqual([["m1"]]);
      expect(await w.stored()).toEqual([m1]);
      expect(await w.cache.cached_messages("c1")).toEqual([m1]);
    },
  ],
  [
    "a cached record whose quote a recall in the batch marks is written too",
    both,
    async (w) => {
      const original = message({ id: "m1", seq: "1" });
      const reply = message({ id: "m2", seq: "2", quote: quote("m1") });
      const other = message({ id: "m3", seq: "3" });
      await w.seed([original, reply, other]);
      await w.cache.cache_messages([recalled(original)], USER);
      if (w.road === "shell") expect(w.sent()).toEqual([["m1", "m2"]]);
      const stored = new Map((await w.stored()).map((m) => [m.id, m]));
      expect(stored.get("m2")!.quote).toMatchObject({ recalled: true, summary: RECALLED_QUOTE_SUMMARY });
      expect(stored.get("m1")!.recalledAt).toBeTruthy();
      expect((await w.cache.cached_messages("c1")).find((m) => m.id === "m2")!.quote!.recalled).toBe(true);
    },
  ],
  [
    "a message whose deletion is pending is not stored",
    both,
    async (w) => {
      const storing = w.cache.cache_messages([message({ id: "m1" }), message({ id: "m2", seq: "2" })], USER);
      const deleting = w.cache.delete_cached_messages("c1", ["m1"], USER);
      await Promise.all([storing, deleting]);
      expect(ids(await w.stored())).toEqual(["m2"]);
      if (w.road === "shell") expect(w.sent()).toEqual([["m2"]]);
      expect(ids(w.memory.list("c1"))).toEqual(["m2"]);
    },
  ],
  [
    "several recalls queue their files and run the clean-up once, after the write",
    both,
    async (w) => {
      const a = message({ id: "m1", file: attachment({ id: "f1" }), files: [attachment({ id: "f1" })] });
      const b = message({ id: "m2", seq: "2", file: attachment({ id: "f2" }), files: [attachment({ id: "f2" })] });
      await w.seed([a, b]);
      await w.cache.cache_messages([recalled(a), recalled(b)], USER);
      const cleanup = w.events.filter((e) => !e.startsWith("read "));
      if (w.road === "shell") expect(cleanup).toEqual([`queue ${USER} f1,f2`, "store m1,m2", `clean ${USER}`]);
      else expect(cleanup).toEqual([`queue ${USER} f1,f2`, `clean ${USER}`]);
    },
  ],
  [
    "a history boundary of 100 hides seq 99 in reads and in stores",
    both,
    async (w) => {
      await w.seed([message({ id: "m99", seq: "99" }), message({ id: "m100", seq: "100" })]);
      w.cache.set_cached_history_boundary("c1", "100");
      expect(ids(await w.cache.cached_messages("c1"))).toEqual(["m100"]);
      await w.cache.cache_messages([message({ id: "n99", seq: "99" }), message({ id: "n101", seq: "101" })], USER);
      expect(ids(await w.stored()).sort()).toEqual(["m100", "m99", "n101"]);
      expect(ids(w.memory.list("c1"))).toEqual(["m100", "n101"]);
    },
  ],
  [
    "another user id or session id reads nothing and calls nothing; a read that outlives its facade is dropped",
    ["shell"],
    async (w) => {
      await w.seed([message({ id: "m1" })]);
      bind_message_cache(USER, "s1");
      expect(await read_cached_messages("c1", "user:2", "s1")).toEqual([]);
      expect(await read_cached_messages("c1", USER, "s2")).toEqual([]);
      expect(w.events).toEqual([]);
      expect(ids(await read_cached_messages("c1", USER, "s1"))).toEqual(["m1"]);
      const reading = read_cached_messages("c1", USER, "s1");
      bind_message_cache(USER, "s2");
      expect(await reading).toEqual([]);
      expect(w.shell!.shell.calls.every((c) => (c.args as { userId: string }).userId === USER)).toBe(true);
    },
  ],
  [
    "a row without messageJson comes back as a plain record that no pending send matches",
    ["shell"],
    async (w) => {
      w.shell!.rows.set("m1", { id: "m1", conversationId: "c1", senderUserId: "u2", seq: "7", text: "hello", acceptedAt: "2026-01-01T00:00:00.000Z", messageJson: null });
      const [record] = await w.cache.cached_messages("c1");
      expect(record).toEqual({
        id: "m1",
        conversationId: "c1",
        senderUserId: "u2",
        senderDeviceId: "",
        clientMessageId: "",
        seq: "7",
        payloadKind: "PLAIN",
        text: "hello",
        encryptedPayload: null,
        file: null,
        files: [],
        acceptedAt: "2026-01-01T00:00:00.000Z",
        quote: null,
      });
      expect(record!.clientMessageId).not.toBe(record!.id);
    },
  ],
  [
    "a row whose JSON comes back unchanged is the record held in memory; a row the shell rewrote is read anew",
    ["shell"],
    async (w) => {
      await w.cache.cache_messages([message({ id: "m1" }), message({ id: "m2", seq: "2", quote: quote("m1") })], USER);
      const [held1, held2] = w.memory.list("c1");
      const row = w.shell!.rows.get("m2")!;
      row.messageJson = row.messageJson!.replace('"recalled":false', '"recalled":true');
      const [m1, m2] = await w.cache.cached_messages("c1");
      expect(m1).toBe(held1);
      expect(m2).not.toBe(held2);
      expect(m2!.quote!.recalled).toBe(true);
    },
  ],
  [
    "one unparsable row among 50 gives 50 records, that one from its own fields, with one warning",
    ["shell"],
    async (w) => {
      await w.seed(Array.from({ length: 50 }, (_, i) => message({ id: `m${i}`, seq: String(i + 1) })));
      w.shell!.rows.get("m20")!.messageJson = "{not json";
      w.shell!.rows.get("m30")!.messageJson = "[1, 2]";
      const records = await w.cache.cached_messages("c1");
      expect(records).toHaveLength(50);
      expect(records.filter((m) => m.senderDeviceId === "").map((m) => m.id)).toEqual(["m20", "m30"]);
      expect(w.logs).toEqual([UNREADABLE_ROWS_WARNING]);
    },
  ],
  [
    "a failed store rejects with the shell's text, the memory list keeps the batch and the queue goes on",
    ["shell"],
    async (w) => {
      const clash = "UNIQUE constraint failed: messages.conversation_id, messages.seq";
      w.shell!.fail_next_store = clash;
      const first = w.cache.cache_messages([message({ id: "m1" })], USER);
      await expect(first).rejects.toBe(clash);
      expect(ids(w.memory.list("c1"))).toEqual(["m1"]);
      await w.cache.cache_messages([message({ id: "m2", seq: "2" })], USER);
      expect(ids(await w.stored())).toEqual(["m2"]);
    },
  ],
  [
    "a failed browser transaction rejects that store only",
    ["browser"],
    async (w) => {
      // A key that IndexedDB refuses aborts the transaction.
      const bad = { ...message({ seq: "1" }), id: { not: "a key" } } as unknown as MessageRecord;
      const first = w.cache.cache_messages([bad], USER);
      const second = w.cache.cache_messages([message({ id: "m2", seq: "2" })], USER);
      await expect(first).rejects.toBeDefined();
      await second;
      expect(ids(await w.stored())).toEqual(["m2"]);
    },
  ],
  [
    "the memory layer drops the least recently set conversation at the 21st list and at the byte budget",
    both,
    async (w) => {
      for (let i = 0; i < 21; i++) await w.cache.cache_messages([message({ id: `m${i}`, conversationId: `c${i}` })], USER);
      expect(w.memory.conversations()).toHaveLength(20);
      expect(w.memory.conversations()[0]).toBe("c1");
      const small = new CacheMemory(20_000);
      const big = (id: string, conversationId: string) => message({ id, conversationId, text: "字".repeat(4_000) });
      small.set_list("x", [big("x1", "x")]);
      small.set_list("y", [big("y1", "y")]);
      expect(small.conversations()).toEqual(["x", "y"]);
      small.set_list("z", [big("z1", "z")]);
      expect(small.conversations()).toEqual(["y", "z"]);
      expect(small.bytes()).toBe(2 * JSON.stringify([big("y1", "y")]).length + 2 * JSON.stringify([big("z1", "z")]).length);
    },
  ],
  [
    "5,001 deletions of random ids leave every other message visible with its quote intact",
    both,
    async (w) => {
      const kept = Array.from({ length: 10 }, (_, i) => message({ id: randomUUID(), seq: String(i + 1) }));
      kept[9] = { ...kept[9]!, quote: quote(kept[0]!.id) };
      await w.cache.cache_messages(kept, USER);
      await w.cache.delete_cached_messages("c1", Array.from({ length: 5_001 }, () => randomUUID()), USER);
      const read = await w.cache.cached_messages("c1");
      expect(ids(read)).toEqual(ids(kept));
      expect(read[9]!.quote).toEqual(quote(kept[0]!.id));
      expect(ids(w.memory.list("c1"))).toEqual(ids(kept));
      await w.cache.cache_messages([message({ id: randomUUID(), seq: "11", quote: quote(kept[1]!.id) })], USER);
      expect(await w.cache.cached_messages("c1")).toHaveLength(11);
    },
  ],
  [
    "a deleted message's quotes read 原消息已删除 in memory and in the store",
    both,
    async (w) => {
      await w.cache.cache_messages([message({ id: "m1" }), message({ id: "m2", seq: "2", quote: quote("m1") })], USER);
      await w.cache.delete_cached_messages("c1", ["m1"], USER);
      expect(w.memory.list("c1").map((m) => m.quote?.summary)).toEqual([REMOVED_QUOTE_SUMMARY]);
      const read = await w.cache.cached_messages("c1");
      expect(read.map((m) => [m.id, m.quote?.summary, m.quote?.recalled])).toEqual([["m2", REMOVED_QUOTE_SUMMARY, true]]);
    },
  ],
  [
    "gone messages are deleted with their files instead of stored",
    both,
    async (w) => {
      const gone = message({ id: "m1", file: attachment({ id: "f9" }), files: [attachment({ id: "f9" })] });
      await w.seed([gone]);
      const cache = w.another({ message_is_gone: (m) => m.id === "m1" });
      await cache.cache_messages([gone, message({ id: "m2", seq: "2" })], USER);
      expect(ids(await w.stored())).toEqual(["m2"]);
      expect(w.events.filter((e) => e.startsWith("queue") || e.startsWith("clean"))).toEqual([`queue ${USER} f9`, `clean ${USER}`]);
    },
  ],
  [
    "a failing clean-up is logged, the store still succeeds",
    both,
    async (w) => {
      const a = message({ id: "m1", file: attachment({ id: "f1" }), files: [attachment({ id: "f1" })] });
      await w.seed([a]);
      const logs: string[] = [];
      const cache = w.another({ cleanup: { queue: () => {}, run: () => Promise.reject(new Error("offline")) }, log: (t) => void logs.push(t) });
      await cache.cache_messages([recalled(a)], USER);
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(logs).toEqual([RECALL_CLEANUP_FAILED]);
    },
  ],
  [
    "the browser store orders seqs as numbers and keeps the 200 greatest",
    ["browser"],
    async (w) => {
      await w.seed([message({ id: "z", seq: "10" }), message({ id: "a", seq: "9" })]);
      expect(ids(await w.cache.cached_messages("c1"))).toEqual(["a", "z"]);
      const many = Array.from({ length: 250 }, (_, i) => message({ id: randomUUID(), seq: String(i + 11) }));
      await w.seed(many);
      const read = await w.cache.cached_messages("c1");
      expect(read.map((m) => m.seq)).toEqual(many.slice(50).map((m) => m.seq));
    },
  ],
  [
    "the browser store prunes the oldest records first, by acceptedAt and then seq",
    ["browser"],
    async (w) => {
      const at = (minute: number) => `2026-01-01T${String(Math.floor(minute / 60)).padStart(2, "0")}:${String(minute % 60).padStart(2, "0")}:00.000Z`;
      const old = [message({ id: "old-b", seq: "2", acceptedAt: at(0) }), message({ id: "old-a", seq: "1", acceptedAt: at(0) })];
      const rest = Array.from({ length: 4_998 }, (_, i) => message({ id: randomUUID(), seq: String(i + 10), acceptedAt: at(1 + (i % 600)) }));
      await w.seed([...old, ...rest]);
      expect(await w.stored()).toHaveLength(5_000);
      await w.cache.cache_messages([message({ id: "new", seq: "9999", acceptedAt: at(700) })], USER);
      const left = new Set(ids(await w.stored()));
      expect(left.size).toBe(5_000);
      expect([left.has("old-a"), left.has("old-b"), left.has("new")]).toEqual([false, true, true]);
    },
  ],
  [
    "the browser store drops an earlier build's floor at opening and evicts its uncounted tombstones first",
    ["browser"],
    async (w) => {
      const db = await new Promise<IDBDatabase>((resolve, reject) => {
        const r = indexedDB.open(browser_database_name(USER), 3);
        r.onupgradeneeded = () => {
          const messages = r.result.createObjectStore("messages", { keyPath: "id" });
          messages.createIndex("conversation", ["conversationId", "seq"]);
          messages.createIndex("conversationId", ["conversationId", "id"]);
          r.result.createObjectStore("deleted", { keyPath: "id" });
          r.result.createObjectStore("meta");
        };
        r.onsuccess = () => resolve(r.result);
        r.onerror = () => reject(r.error);
      });
      await new Promise<void>((resolve, reject) => {
        const t = db.transaction(["messages", "deleted", "meta"], "readwrite");
        t.objectStore("meta").put("ffff", "floor");
        t.objectStore("deleted").put({ id: "legacy-1" });
        t.objectStore("deleted").put({ id: "legacy-2" });
        t.objectStore("messages").put(message({ id: "0123", seq: "1" }));
        t.oncomplete = () => resolve();
        t.onerror = () => reject(t.error);
      });
      db.close();
      expect(ids(await w.cache.cached_messages("c1"))).toEqual(["0123"]);
      expect(await raw_all("meta")).toEqual([]);
      const fresh = Array.from({ length: 4_999 }, () => randomUUID());
      await w.cache.delete_cached_messages("c1", fresh, USER);
      const tombstones = (await raw_all("deleted")) as { id: string }[];
      expect(tombstones).toHaveLength(5_000);
      expect(tombstones.filter((t) => t.id.startsWith("legacy")).map((t) => t.id)).toHaveLength(1);
      const last = randomUUID();
      await w.cache.delete_cached_messages("c1", [last], USER);
      const after = ((await raw_all("deleted")) as { id: string }[]).map((t) => t.id);
      expect(new Set(after)).toEqual(new Set([...fresh, last]));
    },
  ],
];

describe.each(["shell", "browser"] as const)("the message cache through the %s road", (road) => {
  const mine = rows.filter(([, roads]) => roads.includes(road));
  it.each(mine)("%s", async (_name, _roads, run) => {
    await run(make_world(road));
  });
});

describe("the memory layer's counted size", () => {
  it("is twice the JSON length of every list, whatever was set before", () => {
    const memory = new CacheMemory();
    const a = [message({ id: "a1", conversationId: "a", text: "中文" }), message({ id: "a2", conversationId: "a", seq: "2", quote: quote("a1") })];
    memory.set_list("a", a);
    memory.set_list("b", []);
    memory.set_list("a", [...a, message({ id: "a3", conversationId: "a", seq: "3" })]);
    memory.set_boundary("a", "2");
    const expected = ["a", "b"].reduce((sum, id) => sum + 2 * JSON.stringify(memory.list(id)).length, 0);
    expect(memory.bytes()).toBe(expected);
  });
});

it("shows its user texts as written", () => {
  expect(RECALL_CLEANUP_FAILED).toBe("重试撤回附件清理失败");
  expect(UNREADABLE_ROWS_WARNING).toBe("部分缓存消息无法解析，已按基本字段显示");
});
