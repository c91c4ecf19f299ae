// Parsing and committing a conversation snapshot of 5,000 conversations in the chat core, timed
// in the page: the first commit, and a second one over the list it left. Then one pass of the
// message overlay over 10,000 entries, the deletion filter over 300 messages with 5,000
// records, 1,000 new-message notices over 100 conversations, live appends into a full window and
// the trim of 50 windows.
import { ChatCore } from "../../../web/messages/core/chat-core";
import { ConversationPages } from "../../../web/messages/history/conversation-pages";
import { DeletedRecordStore, filter_deleted_messages, record_key } from "../../../web/messages/menu/deleted-records";
import { MessageOverlayState, type OverlayRetention } from "../../../web/messages/menu/message-overlay";
import type { MessageRecord } from "../../../web/messages/model/records";
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";

const CONVERSATIONS = 5_000;
const RUNS = 15;

function snapshot_text(): string {
  const conversations = [];
  for (let i = 0; i < CONVERSATIONS; i++) {
    const id = `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`;
    const base = {
      id,
      lastMessage: { id: `m-${i}`, seq: String(100 + i), text: `最近的一条消息 ${i}`, acceptedAt: "2026-01-01T00:00:00.000Z", expiresAt: null, retentionVersion: "0" },
      lastReadSeq: String(90 + i),
      unreadCount: 10,
      nextSeq: String(100 + i),
      pinnedAt: null,
      notificationMuted: i % 10 === 0,
      createdAt: "2025-12-01T00:00:00.000Z",
    };
    if (i % 4 === 0) {
      conversations.push({
        ...base,
        kind: "GROUP",
        historyStartSeq: "1",
        group: { name: `群 ${i}`, avatarId: 3, memberCount: 40, onlineMemberCount: 5, ownerUserId: "u-owner", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false },
      });
    } else {
      conversations.push({
        ...base,
        kind: "DIRECT",
        otherUser: { id: `u-${i}`, displayName: `用户 ${i}`, avatarId: i % 31, accountNumber: String(100000 + i), online: i % 3 === 0, isFileAssistant: false, lastReadSeq: String(95 + i) },
      });
    }
  }
  return JSON.stringify({ conversations, hiddenConversationIds: [], notificationMutedConversationIds: conversations.filter((c) => c.notificationMuted).map((c) => c.id) });
}

function percentile(values: number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))]!;
}

/** The three slowest entries as "index: ms". */
function slowest(values: number[]): string {
  return values
    .map((ms, i) => [ms, i] as const)
    .sort((a, b) => b[0] - a[0])
    .slice(0, 3)
    .map(([ms, i]) => `#${i} ${ms.toFixed(3)} ms`)
    .join(", ");
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

async function run(): Promise<string> {
  const text = snapshot_text();
  const first: number[] = [];
  const again: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    const core = new ChatCore({
      session: { user: { id: "me", displayName: "me", avatarId: 1, accountNumber: "10001" }, deviceId: "d", sessionId: "s" },
      get: async () => JSON.parse(text),
      realtime: () => ({ start: () => {}, stop: () => {} }),
      keyPass: async () => {},
      isLocked: () => false,
      log: () => {},
    });
    let start = performance.now();
    await core.reload();
    first.push(performance.now() - start);
    if (core.get_snapshot().conversations.length !== CONVERSATIONS) throw new Error("the snapshot was not committed");
    start = performance.now();
    await core.reload();
    again.push(performance.now() - start);
    core.dispose();
  }
  const fmt = (v: number[], digits = 1) =>
    `median ${median(v).toFixed(digits)} ms (min ${Math.min(...v).toFixed(digits)}, max ${Math.max(...v).toFixed(digits)})`;
  const pass = overlay_pass_times();
  const filter = filter_times();
  const notices = await notice_times();
  const appends = await append_times();
  const trims = await trim_times();
  return [
    `snapshot of ${CONVERSATIONS} conversations (${(text.length / 1024).toFixed(0)} KiB), ${RUNS} runs`,
    `  parse and commit:            ${fmt(first)}`,
    `  commit over the previous list: ${fmt(again)}`,
    `  target: median <= 50 ms each: ${median(first) <= 50 && median(again) <= 50 ? "met" : "missed"}`,
    `overlay pass over ${OVERLAY_ENTRIES} entries, ${pass.length} runs: ${fmt(pass, 3)}`,
    `  target: median <= 2 ms: ${median(pass) <= 2 ? "met" : "missed"}`,
    `filter_deleted_messages, ${FILTERED} messages with ${DELETED_RECORDS} records, ${filter.length} runs: ${fmt(filter, 3)}`,
    `  target: median <= 0.5 ms: ${median(filter) <= 0.5 ? "met" : "missed"}`,
    `${NOTICES} message notices over ${NOTICE_CONVERSATIONS} conversations, per notice: ${fmt(notices.times, 3)}`,
    `  mean over the whole run ${(notices.total / NOTICES).toFixed(3)} ms; 99th percentile ${percentile(notices.times, 0.99).toFixed(3)} ms; ` +
      `slowest: ${slowest(notices.times)}; max after the first 200: ${Math.max(...notices.times.slice(200)).toFixed(3)} ms`,
    `  target: median <= 0.5 ms, none above 16 ms: ${median(notices.times) <= 0.5 && Math.max(...notices.times) <= 16 ? "met" : "missed"}`,
    `addLiveMessages into a 300-item window, ${appends.length} appends: ${fmt(appends, 3)}`,
    `  target: median <= 1 ms: ${median(appends) <= 1 ? "met" : "missed"}`,
    `trim over ${TRIM_WINDOWS} windows, ${trims.length} runs: ${fmt(trims, 3)}`,
    `  target: median <= 2 ms: ${median(trims) <= 2 ? "met" : "missed"}`,
  ].join("\n");
}

const NOTICES = 1_000;
const NOTICE_CONVERSATIONS = 100;
const TRIM_WINDOWS = 50;

const bench_message = (conversation: string, seq: number, sender = "peer"): MessageRecord => ({
  id: `${conversation}-m-${seq}`,
  conversationId: conversation,
  senderUserId: sender,
  senderDeviceId: "d",
  clientMessageId: `${conversation}-client-${seq}`,
  seq: String(seq),
  payloadKind: "PLAIN",
  text: `消息 ${seq}`,
  encryptedPayload: null,
  file: null,
  files: [],
  acceptedAt: "2026-01-01T00:00:00.000Z",
  quote: null,
});

const conversation_id = (i: number) => `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`;

// A core listing 100 conversations, handed 1,000 new-message notices in turn (notifications on, nobody looking).
async function notice_times(): Promise<{ times: number[]; total: number }> {
  const conversations = Array.from({ length: NOTICE_CONVERSATIONS }, (_, i) => ({
    id: conversation_id(i),
    kind: "DIRECT",
    otherUser: { id: `u-${i}`, displayName: `用户 ${i}`, avatarId: 1, accountNumber: String(100000 + i), online: false, isFileAssistant: false, lastReadSeq: "0" },
    lastMessage: null,
    lastReadSeq: "0",
    unreadCount: 0,
    nextSeq: "0",
    pinnedAt: null,
    notificationMuted: false,
    createdAt: "2025-12-01T00:00:00.000Z",
  }));
  let receiver: (notice: never) => void = () => {};
  let notified = 0;
  const core = new ChatCore({
    session: { user: { id: "me", displayName: "me", avatarId: 1, accountNumber: "10001" }, deviceId: "d", sessionId: "s" },
    get: async (path) => (path.startsWith("/contact-requests") ? { incoming: [] } : { conversations }),
    realtime: (r) => {
      receiver = r as never;
      return { start: () => {}, stop: () => {} };
    },
    keyPass: async () => {},
    isLocked: () => false,
    log: () => {},
    seams: { notifications: { enabled: () => true, notify: () => void notified++, syncUnread: () => {}, remind: () => {} } },
  });
  core.start();
  await core.reload();
  const times: number[] = [];
  const notices = Array.from({ length: NOTICES }, (_, n) => {
    const c = conversation_id(n % NOTICE_CONVERSATIONS);
    return { type: "message", message: bench_message(c, Math.floor(n / NOTICE_CONVERSATIONS) + 1) };
  });
  const begin = performance.now();
  for (const notice of notices) {
    const start = performance.now();
    receiver(notice as never);
    times.push(performance.now() - start);
  }
  const total = performance.now() - begin;
  core.dispose();
  if (notified !== NOTICES) throw new Error(`notified ${notified} of ${NOTICES}`);
  return { times, total };
}

function pages_over(windows: number): { pages: ConversationPages; ids: string[] } {
  const ids = Array.from({ length: windows }, (_, i) => conversation_id(i));
  const records = new Map(ids.map((id) => [id, { id, kind: "DIRECT", lastMessage: null, lastReadSeq: "300", unreadCount: 0, nextSeq: "300", pinnedAt: null, notificationMuted: false, createdAt: "" }]));
  const pages = new ConversationPages({
    userId: "me",
    get: async (path) => {
      const id = decodeURIComponent(path.split("/")[2]!);
      const before = Number(/beforeSeq=(\d+)/.exec(path)?.[1] ?? 301);
      const from = Math.max(1, before - 50);
      const messages = [];
      for (let s = from; s < before; s++) messages.push(bench_message(id, s));
      return { messages, hasMore: from > 1 };
    },
    conversation: (id) => records.get(id) as never,
    selected: () => "",
    anchors: new Map(),
    store: () => {},
    reloadList: () => {},
    isGone: () => false,
    mergeLive: () => {},
    budget: 2_400,
    setTimeout: () => 0,
    clearTimeout: () => {},
  });
  return { pages, ids };
}

async function fill(pages: ConversationPages, id: string): Promise<void> {
  await pages.load_page(id, "initial");
  while (pages.state(id).items.length < 300) await pages.load_page(id, "older");
}

// Live messages appended one by one to a full window that follows the bottom (each drops its oldest).
async function append_times(): Promise<number[]> {
  const { pages, ids } = pages_over(1);
  const id = ids[0]!;
  await fill(pages, id);
  const times: number[] = [];
  for (let seq = 301; seq <= 800; seq++) {
    const message = bench_message(id, seq);
    const start = performance.now();
    pages.add_live_messages(id, [message]);
    times.push(performance.now() - start);
  }
  if (pages.state(id).items.length !== 300 || pages.state(id).items[299]!.seq !== "800") throw new Error("the window did not follow the appends");
  return times;
}

// Fifty full windows off screen trimmed to the budget.
async function trim_times(): Promise<number[]> {
  const times: number[] = [];
  for (let r = 0; r < 15; r++) {
    const { pages, ids } = pages_over(TRIM_WINDOWS);
    for (const id of ids) await fill(pages, id);
    const start = performance.now();
    pages.trim_page_windows();
    times.push(performance.now() - start);
    const held = ids.reduce((n, id) => n + pages.state(id).items.length, 0);
    if (held > 2_400) throw new Error(`the trim kept ${held} messages`);
  }
  return times;
}

const OVERLAY_ENTRIES = 10_000;
const FILTERED = 300;
const DELETED_RECORDS = 5_000;
const base_time = Date.parse("2026-03-01T12:00:00.000Z");

// A quarter expired, a tenth deleted, the rest due over the next days or never.
function overlay_pass_times(): number[] {
  const overlay = new MessageOverlayState({
    now: () => base_time,
    setTimeout: () => 0,
    clearTimeout: () => {},
    visible: () => true,
    listen: () => () => {},
  });
  const entries: OverlayRetention[] = [];
  for (let i = 0; i < OVERLAY_ENTRIES; i++) {
    const expires = i % 4 === 0 ? base_time - 1_000 * i : i % 3 === 0 ? null : base_time + 60_000 * i;
    entries.push({ id: `m-${i}`, conversationId: `c-${i % 50}`, expiresAt: expires === null ? null : new Date(expires).toISOString(), retentionVersion: "1", deleted: i % 10 === 5 });
  }
  overlay.apply_retention(entries);
  const times: number[] = [];
  for (let r = 0; r < 60; r++) {
    const start = performance.now();
    overlay.pass(r % 2 === 0);
    times.push(performance.now() - start);
  }
  if (overlay.expired_entries().length === 0) throw new Error("the overlay expired nothing");
  return times;
}

function filter_times(): number[] {
  const records: string[] = [];
  for (let i = 0; i < DELETED_RECORDS; i++) records.push(record_key(`c-${i % 40}`, `d-${i}`));
  for (let i = 0; i < FILTERED; i += 7) records[i] = record_key("c-0", `m-${i}`);
  const stored = new Map([["quorvin:deleted-messages:me", JSON.stringify(records)]]);
  const store = new DeletedRecordStore({
    userId: "me",
    storage: { getItem: (k) => stored.get(k) ?? null, setItem: () => {}, removeItem: () => {} },
    timers: { setTimeout: () => 0, clearTimeout: () => {} },
    log: () => {},
    markDeleted: () => {},
  });
  const overlay = new MessageOverlayState({ now: () => base_time, setTimeout: () => 0, clearTimeout: () => {}, visible: () => true, listen: () => () => {} });
  const messages: MessageRecord[] = Array.from({ length: FILTERED }, (_, i) => ({
    id: `m-${i}`,
    conversationId: "c-0",
    senderUserId: i % 2 ? "me" : "peer",
    senderDeviceId: "d",
    clientMessageId: `client-${i}`,
    seq: String(i + 1),
    payloadKind: "PLAIN",
    text: `消息 ${i}`,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: new Date(base_time - 1_000 * (FILTERED - i)).toISOString(),
    quote: i % 5 === 0 && i > 0 ? { messageId: `m-${i - 1}`, seq: String(i), senderUserId: "peer", senderName: "", kind: "text", summary: "", recalled: false } : null,
    expiresAt: i % 11 === 0 ? new Date(base_time - 1).toISOString() : null,
  }));
  const times: number[] = [];
  let kept = 0;
  for (let r = 0; r < 200; r++) {
    const start = performance.now();
    kept = filter_deleted_messages(messages, store, (m) => overlay.is_gone(m)).length;
    times.push(performance.now() - start);
  }
  if (kept === 0 || kept === FILTERED) throw new Error("the filter kept nothing or everything");
  return times;
}

const report = (text: string) => {
  if (has_native_bridge()) return invoke("bench_report", { text });
  (window as unknown as { __chatCoreBench: string }).__chatCoreBench = text;
};

run().then(report, (error) => report(`bench failed: ${error instanceof Error ? error.message : String(error)}`));
