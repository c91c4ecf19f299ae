// The interface message cache, timed in the page: one new message stored into a full memory
// layer (20 conversations × 200 records of about 1 KB), with the shell's IPC faked (answers at
// once, the rows already built) and through the real cache commands; the memory update alone;
// and the read of a 200-message conversation through `account_cached_messages`, conversion
// included. In the program's WebKit the figures go to `bench_report`; in a plain browser (no
// shell) only the faked figures are taken and go to `window.benchResult`.
import { CacheMemory } from "../../../web/messages/cache/memory";
import { to_cached_message, type CachedMessage } from "../../../web/messages/cache/records";
import { shell_message_store, type Invoke } from "../../../web/messages/cache/shell-store";
import { create_message_cache, NO_FILE_CLEANUP } from "../../../web/messages/cache/message-cache";
import type { MessageRecord } from "../../../web/messages/model/records";
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";
import { report_bench } from "../../page-report";

const USER = "user:bench";
const CONVERSATIONS = 20;
const PER_CONVERSATION = 200;
const SAMPLES = 15;
// About 1 KB of JSON per record.
const body = "这是一条用于基准测试的消息，".repeat(14) + "a benchmark message of the cache ".repeat(15);

function record(conversation: number, seq: number): MessageRecord {
  return {
    id: crypto.randomUUID(),
    conversationId: `conversation-${conversation}`,
    senderUserId: "u-peer",
    senderDeviceId: "d-peer",
    clientMessageId: crypto.randomUUID(),
    seq: String(seq),
    payloadKind: "PLAIN",
    text: body,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: new Date(Date.UTC(2026, 0, 1) + seq * 1000).toISOString(),
    quote: null,
    expiresAt: null,
    retentionVersion: "0",
  };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** The median over `samples` of the mean time of `batch` runs each: WebKit's clock ticks in whole milliseconds. */
async function timed(samples: number, batch: number, work: (i: number) => Promise<unknown> | unknown): Promise<number> {
  const times: number[] = [];
  let i = 0;
  for (let s = 0; s < samples; s++) {
    const start = performance.now();
    for (let b = 0; b < batch; b++) await work(i++);
    times.push((performance.now() - start) / batch);
  }
  return median(times);
}

const lists = Array.from({ length: CONVERSATIONS }, (_, c) => Array.from({ length: PER_CONVERSATION }, (_, i) => record(c, i + 1)));

function full_memory(): CacheMemory {
  const memory = new CacheMemory();
  lists.forEach((list, c) => memory.set_list(`conversation-${c}`, list));
  return memory;
}

/** The shell's answers without the bridge: the conversation's rows, built once. */
function faked_invoke(): Invoke {
  const rows = new Map<string, CachedMessage[]>(lists.map((list, c) => [`conversation-${c}`, list.map(to_cached_message)]));
  return (async (command: string, args: Record<string, unknown>) => {
    if (command === "account_cached_messages") return rows.get(args.conversationId as string) ?? [];
    return null;
  }) as Invoke;
}

const ms = (value: number) => `${value.toFixed(3)} ms`;

async function main(): Promise<string> {
  const lines: string[] = [];
  const record_bytes = JSON.stringify(lists[0]![0]).length;
  lines.push(`records of ${record_bytes} characters of JSON; memory layer ${CONVERSATIONS} × ${PER_CONVERSATION}`);

  // The memory update alone: one conversation's list set again with one message more.
  const memory = full_memory();
  lines.push(`memory layer counted: ${(memory.bytes() / 1048576).toFixed(1)} MiB of 16 MiB`);
  let next = PER_CONVERSATION + 1;
  const update = await timed(SAMPLES, 50, (i) => {
    const id = `conversation-${i % CONVERSATIONS}`;
    memory.set_list(id, [...memory.list(id), record(i % CONVERSATIONS, next++)]);
  });
  lines.push(`memory update (one list set, ${PER_CONVERSATION} records): median ${ms(update)} (target ≤ 1 ms)`);

  // One new message stored with the IPC faked: read, convert, merge, memory update, write.
  const faked = create_message_cache(USER, { store: shell_message_store(USER, faked_invoke()), memory: full_memory(), cleanup: NO_FILE_CLEANUP, message_is_gone: () => false });
  const faked_store = await timed(SAMPLES, 20, (i) => faked.cache_messages([record(i % CONVERSATIONS, next++)], USER));
  lines.push(`store of one new message, IPC faked: median ${ms(faked_store)}`);
  const faked_read = await timed(SAMPLES, 20, () => faked.cached_messages("conversation-0"));
  lines.push(`read of ${PER_CONVERSATION} messages held in memory, IPC faked: median ${ms(faked_read)}`);
  const cold = create_message_cache(USER, { store: shell_message_store(USER, faked_invoke()), cleanup: NO_FILE_CLEANUP, message_is_gone: () => false });
  const cold_read = await timed(SAMPLES, 20, () => cold.cached_messages("conversation-0"));
  lines.push(`read of ${PER_CONVERSATION} messages not in memory (all parsed), IPC faked: median ${ms(cold_read)}`);

  if (has_native_bridge()) {
    const real = create_message_cache(USER, { memory: full_memory(), cleanup: NO_FILE_CLEANUP, message_is_gone: () => false });
    for (const list of lists) await real.cache_messages(list, USER);
    const real_store = await timed(SAMPLES, 2, (i) => real.cache_messages([record(i % CONVERSATIONS, next++)], USER));
    lines.push(`store of one new message, real commands: median ${ms(real_store)}`);
    const small = await timed(SAMPLES, 20, () => invoke("message_cache_test_env"));
    lines.push(`a small command's round trip: median ${ms(small)}`);
    const raw = await timed(SAMPLES, 2, () => invoke("account_cached_messages", { userId: USER, conversationId: "conversation-1" }));
    lines.push(`account_cached_messages alone (200 rows): median ${ms(raw)}`);
    // Its parts: the extension's round trip up to the callback (the reply's text not parsed),
    // then the parse of that text alone.
    const send = globalThis.__quorvin_invoke;
    if (typeof send === "function") {
      const args = JSON.stringify({ userId: USER, conversationId: "conversation-1" });
      let text = "";
      const bare = await timed(SAMPLES, 4, () => new Promise<void>((resolve) => {
        send("account_cached_messages", "application/json", [], args, (_status, _headers, body) => {
          text = typeof body === "string" ? body : "";
          resolve();
        });
      }));
      lines.push(`  its message round trip up to the callback (${text.length} characters of reply): median ${ms(bare)}`);
      const parse = await timed(SAMPLES, 4, () => JSON.parse(text));
      lines.push(`  the parse of its reply: median ${ms(parse)}`);
    } else {
      lines.push("  its parts: not measured (no web-process extension in this page)");
    }
    const real_read = await timed(SAMPLES, 2, () => real.cached_messages("conversation-1"));
    const rows = (await real.cached_messages("conversation-1")).length;
    lines.push(`read of ${rows} messages through account_cached_messages, conversion included: median ${ms(real_read)} (target ≤ 5 ms)`);
  } else {
    lines.push("real commands: not measured (no shell in this browser)");
  }
  return lines.join("\n");
}

report_bench(main());
