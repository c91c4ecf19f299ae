// `visible_conversations` over 2,000 conversations and 20,000 held messages, timed in the page:
// without a query, and with a two-character query (the first pass, which prepares each message's
// search texts, and the passes after it, each after one new message).
import { message_is_gone, overlay_apply } from "../../../web/messages/menu/message-overlay";
import type { ConversationRecord, MessageRecord } from "../../../web/messages/model/records";
import { visible_conversations } from "../../../web/messages/list/visible-conversations";
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";

const CONVERSATIONS = 2_000;
const PER_CONVERSATION = 10;
const RUNS = 40;
const QUERY = "会议";

function fixture() {
  const conversations: ConversationRecord[] = [];
  const live = new Map<string, MessageRecord[]>();
  for (let i = 0; i < CONVERSATIONS; i++) {
    const id = `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`;
    const messages: MessageRecord[] = [];
    for (let n = 0; n < PER_CONVERSATION; n++) {
      const seq = String(n + 1);
      // One message in twenty mentions the query; some carry a file.
      const text = (i * PER_CONVERSATION + n) % 20 === 0 ? `明天上午十点的会议改到三楼 ${i}-${n}` : `普通的一条消息，编号 ${i}-${n}，随便聊聊`;
      messages.push({
        id: `m-${i}-${n}`,
        conversationId: id,
        senderUserId: n % 2 ? "me" : `u-${i}`,
        senderDeviceId: "d",
        clientMessageId: `c-${i}-${n}`,
        seq,
        payloadKind: "PLAIN",
        text,
        encryptedPayload: null,
        file: null,
        files: [],
        acceptedAt: new Date(Date.UTC(2026, 0, 1, 0, 0, i, n * 10)).toISOString(),
        quote: null,
        expiresAt: null,
      });
    }
    live.set(id, messages);
    const last = messages[messages.length - 1]!;
    const base = {
      id,
      lastMessage: { id: last.id, seq: last.seq, text: last.text ?? "", acceptedAt: last.acceptedAt },
      lastReadSeq: "0",
      unreadCount: 0,
      nextSeq: last.seq,
      // Every 50th conversation is pinned; times alternate between forms with and without milliseconds.
      pinnedAt: i % 50 === 0 ? `2026-02-01T00:00:${String(i % 60).padStart(2, "0")}${i % 100 === 0 ? "Z" : ".500Z"}` : null,
      notificationMuted: false,
      createdAt: "2025-12-01T00:00:00Z",
    };
    conversations.push(
      i % 4 === 0
        ? {
            ...base,
            kind: "GROUP",
            group: { name: `项目群 ${i}`, avatarId: 3, memberCount: 40, ownerUserId: "u", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false },
          }
        : {
            ...base,
            kind: "DIRECT",
            otherUser: { id: `u-${i}`, displayName: `用户 ${i}`, avatarId: 2, accountNumber: String(100000 + i), online: false, isFileAssistant: false, lastReadSeq: "0" },
          },
    );
  }
  return { conversations, live };
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

async function run(): Promise<string> {
  const { conversations, live } = fixture();
  const records = new Set<string>();
  for (let i = 0; i < CONVERSATIONS; i += 2) records.add(`m-${i}-3`);
  const input = {
    conversations,
    live,
    records: { has: (_c: string, m: string) => records.has(m) },
    overlay: { is_gone: message_is_gone, apply: overlay_apply },
  };
  // Between passes one message arrives: its conversation's held list is replaced, and only that
  // conversation is searched again (the records and the overlay keep their revision).
  let arrivals = 0;
  const arrive = () => {
    const id = conversations[(arrivals * 37) % CONVERSATIONS]!.id;
    const held = live.get(id)!;
    const last = held[held.length - 1]!;
    const seq = String(Number(last.seq) + 1);
    live.set(id, [...held, { ...last, id: `new-${arrivals++}`, clientMessageId: `nc-${arrivals}`, seq, text: "刚到的一条会议通知" }]);
  };
  const time = (query: string) => {
    arrive();
    const start = performance.now();
    const out = visible_conversations({ ...input, query, revision: 0 });
    return { ms: performance.now() - start, entries: out.length };
  };
  const plain: number[] = [];
  const searched: number[] = [];
  let entries = 0;
  time("");
  const first = time(QUERY);
  for (let r = 0; r < RUNS; r++) {
    plain.push(time("").ms);
    const s = time(QUERY);
    searched.push(s.ms);
    entries = s.entries;
    // Let the page breathe between passes.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  const plain_median = median(plain);
  const searched_median = median(searched);
  return [
    `${CONVERSATIONS} conversations, ${CONVERSATIONS * PER_CONVERSATION} held messages, ${RUNS} runs;`,
    `without a query median ${plain_median.toFixed(3)} ms (target ≤ 2 ms${plain_median <= 2 ? ", met" : ", missed"});`,
    `with "${QUERY}" median ${searched_median.toFixed(3)} ms (target ≤ 16 ms${searched_median <= 16 ? ", met" : ", missed"}), first pass ${first.ms.toFixed(3)} ms, ${entries} entries\n`,
  ].join(" ");
}

const report = (text: string) => {
  if (has_native_bridge()) return invoke("bench_report", { text });
  (window as unknown as { __conversationListBench: string }).__conversationListBench = text;
};

run().then(report, (error) => report(`bench failed: ${error instanceof Error ? error.message : String(error)}`));
