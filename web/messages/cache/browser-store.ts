// The message cache outside the shell: the page's IndexedDB, one database per account. Message
// ids are the service's random identifiers and carry no order: tombstones are evicted by their
// own insertion counter, records by age (`acceptedAt`, then `seq`).
import {
  is_recalled,
  merge_message_versions,
  RECALLED_QUOTE_SUMMARY,
  REMOVED_QUOTE_SUMMARY,
  seq_compare,
  type AttachmentDescriptor,
  type MessageQuote,
  type MessageRecord,
} from "../model/records";
import { MESSAGES_PER_CONVERSATION, TOMBSTONE_LIMIT } from "./memory";
import type { MessageStore } from "./store";

export const BROWSER_STORE_VERSION = 3;
export const BROWSER_STORE_MESSAGE_LIMIT = 5_000;
/** Counted as twice the length of each record's JSON text. */
export const BROWSER_STORE_BYTE_LIMIT = 67_108_864;
export const TRANSACTION_ABORTED = "cache_transaction_aborted";

const MESSAGES = "messages";
const DELETED = "deleted";
const META = "meta";
// The insertion counter of tombstones; each tombstone holds its value as `order`.
const TOMBSTONE_COUNTER = "tombstoneOrder";
// Earlier builds kept an id "floor" below which every id counted as deleted: dropped at opening.
const LEGACY_FLOOR = "floor";

export const browser_database_name = (user_id: string) => `quorvin-messages:${user_id}`;

interface Tombstone {
  id: string;
  order?: number;
}

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

/** Visits every record under the cursor; `visit` may update or delete through it. */
function walk(r: IDBRequest<IDBCursorWithValue | null>, visit: (cursor: IDBCursorWithValue) => void): Promise<void> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => {
      const cursor = r.result;
      if (!cursor) return resolve();
      try {
        visit(cursor);
        cursor.continue();
      } catch (error) {
        reject(error);
      }
    };
    r.onerror = () => reject(r.error);
  });
}

function upgrade(open: IDBOpenDBRequest): void {
  const db = open.result;
  const transaction = open.transaction!;
  const messages = db.objectStoreNames.contains(MESSAGES) ? transaction.objectStore(MESSAGES) : db.createObjectStore(MESSAGES, { keyPath: "id" });
  if (!messages.indexNames.contains("conversation")) messages.createIndex("conversation", ["conversationId", "seq"]);
  if (!messages.indexNames.contains("conversationId")) messages.createIndex("conversationId", ["conversationId", "id"]);
  if (!db.objectStoreNames.contains(DELETED)) db.createObjectStore(DELETED, { keyPath: "id" });
  if (!db.objectStoreNames.contains(META)) db.createObjectStore(META);
}

/** Runs `work` in one transaction; settles once the transaction has completed or aborted. */
async function transact<T>(db: IDBDatabase, mode: IDBTransactionMode, work: (t: IDBTransaction) => Promise<T>): Promise<T> {
  const t = db.transaction([MESSAGES, DELETED, META], mode);
  const done = new Promise<void>((resolve, reject) => {
    t.oncomplete = () => resolve();
    t.onabort = () => reject(t.error ?? new Error(TRANSACTION_ABORTED));
  });
  let value: T;
  try {
    value = await work(t);
  } catch (error) {
    try {
      t.abort();
    } catch {
      // Already finished or aborting.
    }
    await done.catch(() => {});
    throw error;
  }
  await done;
  return value;
}

const newest_first = (a: MessageRecord, b: MessageRecord) =>
  a.acceptedAt !== b.acceptedAt ? (a.acceptedAt < b.acceptedAt ? 1 : -1) : seq_compare(b.seq, a.seq);

/** Keeps the newest 5,000 tombstones and the newest records within 5,000 and 64 MiB. */
async function prune(t: IDBTransaction): Promise<void> {
  const deleted = t.objectStore(DELETED);
  const count = await request(deleted.count());
  if (count > TOMBSTONE_LIMIT) {
    const all = (await request(deleted.getAll())) as Tombstone[];
    // Tombstones without a counter come from earlier builds and count as the oldest.
    all.sort((a, b) => (a.order ?? -1) - (b.order ?? -1));
    for (const tombstone of all.slice(0, count - TOMBSTONE_LIMIT)) deleted.delete(tombstone.id);
  }
  const messages = t.objectStore(MESSAGES);
  const records = (await request(messages.getAll())) as MessageRecord[];
  records.sort(newest_first);
  let bytes = 0;
  let over = false;
  records.forEach((record, index) => {
    if (!over) {
      bytes += 2 * JSON.stringify(record).length;
      over = index >= BROWSER_STORE_MESSAGE_LIMIT || bytes > BROWSER_STORE_BYTE_LIMIT;
    }
    if (over) messages.delete(record.id);
  });
}

const marked = (quote: MessageQuote, summary: string): MessageQuote => ({ ...quote, summary, recalled: true });

export function browser_message_store(user_id: string, factory: () => IDBFactory = () => indexedDB): MessageStore {
  let connection: Promise<IDBDatabase> | null = null;

  function open(): Promise<IDBDatabase> {
    if (connection) return connection;
    const opening = new Promise<IDBDatabase>((resolve, reject) => {
      const r = factory().open(browser_database_name(user_id), BROWSER_STORE_VERSION);
      r.onupgradeneeded = () => upgrade(r);
      r.onerror = () => reject(r.error);
      r.onsuccess = () => {
        const db = r.result;
        const forget = () => {
          if (connection === opening) connection = null;
        };
        // Another page upgrading or deleting the database must not wait for this one.
        db.onversionchange = () => {
          db.close();
          forget();
        };
        db.onclose = forget;
        transact(db, "readwrite", async (t) => void t.objectStore(META).delete(LEGACY_FLOOR)).then(
          () => resolve(db),
          (error) => {
            db.close();
            reject(error);
          },
        );
      };
    });
    connection = opening;
    opening.catch(() => {
      if (connection === opening) connection = null;
    });
    return opening;
  }

  return {
    async read(conversation_id, context) {
      const db = await open();
      return transact(db, "readonly", async (t) => {
        const index = t.objectStore(MESSAGES).index("conversationId");
        // [id, []] sorts after every [id, text]: the whole conversation, whatever its ids.
        const all = (await request(index.getAll(IDBKeyRange.bound([conversation_id], [conversation_id, []])))) as MessageRecord[];
        const visible = all.filter((m) => context.visible(m));
        visible.sort((a, b) => seq_compare(a.seq, b.seq));
        return visible.slice(-MESSAGES_PER_CONVERSATION);
      });
    },

    async write(records, context) {
      if (records.length === 0) return;
      const db = await open();
      await transact(db, "readwrite", async (t) => {
        const messages = t.objectStore(MESSAGES);
        const deleted = t.objectStore(DELETED);
        const recalled = new Set(records.filter(is_recalled).map((m) => m.id));
        for (const record of records) {
          if (context.is_hidden(record.id) || (await request(deleted.getKey(record.id))) !== undefined) continue;
          const stored = (await request(messages.get(record.id))) as MessageRecord | undefined;
          if (context.is_hidden(record.id)) continue;
          const merged = merge_message_versions(stored, record);
          const quote = merged.quote;
          if (!quote) {
            messages.put(merged);
            continue;
          }
          let summary: string | null = null;
          if (context.is_tombstone(quote.messageId) || (await request(deleted.getKey(quote.messageId))) !== undefined) {
            summary = REMOVED_QUOTE_SUMMARY;
          } else {
            const quoted = (await request(messages.get(quote.messageId))) as MessageRecord | undefined;
            if (quoted && is_recalled(quoted)) summary = RECALLED_QUOTE_SUMMARY;
          }
          if (context.is_hidden(record.id)) continue;
          messages.put(summary === null ? merged : { ...merged, quote: marked(quote, summary) });
        }
        if (recalled.size > 0) {
          await walk(messages.openCursor(), (cursor) => {
            const value = cursor.value as MessageRecord;
            if (value.quote && !value.quote.recalled && recalled.has(value.quote.messageId)) {
              cursor.update({ ...value, quote: marked(value.quote, RECALLED_QUOTE_SUMMARY) });
            }
          });
        }
        await prune(t);
      });
    },

    async remove(conversation_id, ids, context) {
      const db = await open();
      return transact(db, "readwrite", async (t) => {
        const messages = t.objectStore(MESSAGES);
        const deleted = t.objectStore(DELETED);
        const meta = t.objectStore(META);
        const counter = await request(meta.get(TOMBSTONE_COUNTER));
        let order = typeof counter === "number" && Number.isFinite(counter) ? counter : 0;
        const files: AttachmentDescriptor[] = [];
        for (const id of ids) {
          deleted.put({ id, order: ++order } satisfies Tombstone);
          const stored = (await request(messages.get(id))) as MessageRecord | undefined;
          if (!stored || stored.conversationId !== conversation_id) continue;
          files.push(...context.files(stored));
          messages.delete(id);
        }
        meta.put(order, TOMBSTONE_COUNTER);
        const removed = new Set(ids);
        await walk(messages.openCursor(), (cursor) => {
          const value = cursor.value as MessageRecord;
          if (value.conversationId === conversation_id && value.quote && removed.has(value.quote.messageId)) {
            cursor.update({ ...value, quote: marked(value.quote, REMOVED_QUOTE_SUMMARY) });
          }
        });
        await prune(t);
        return files;
      });
    },
  };
}
