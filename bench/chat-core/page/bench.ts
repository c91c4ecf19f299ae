// Parsing and committing a conversation snapshot of 5,000 conversations in the chat core, timed
// in the page: the first commit, and a second one over the list it left.
import { ChatCore } from "../../../web/messages/chat-core";
import { has_native_bridge, invoke } from "../../../web/shell/native-bridge";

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
    if (core.getSnapshot().conversations.length !== CONVERSATIONS) throw new Error("the snapshot was not committed");
    start = performance.now();
    await core.reload();
    again.push(performance.now() - start);
    core.dispose();
  }
  const fmt = (v: number[]) => `median ${median(v).toFixed(1)} ms (min ${Math.min(...v).toFixed(1)}, max ${Math.max(...v).toFixed(1)})`;
  return [
    `snapshot of ${CONVERSATIONS} conversations (${(text.length / 1024).toFixed(0)} KiB), ${RUNS} runs`,
    `  parse and commit:            ${fmt(first)}`,
    `  commit over the previous list: ${fmt(again)}`,
    `  target: median <= 50 ms each: ${median(first) <= 50 && median(again) <= 50 ? "met" : "missed"}`,
  ].join("\n");
}

const report = (text: string) => {
  if (has_native_bridge()) return invoke("bench_report", { text });
  (window as unknown as { __chatCoreBench: string }).__chatCoreBench = text;
};

run().then(report, (error) => report(`bench failed: ${error instanceof Error ? error.message : String(error)}`));
