// Review scenes of selection mode inside the signed-in layout: a group with three messages
// chosen and the selection bar, the forward dialog over it, and a chat record's viewer. Never
// shipped.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useMemo, useRef } from "react";
import { encode_chat_record, type ChatRecordEntry } from "../messages/model/chat-record";
import type { AttachmentDescriptor } from "../messages/model/records";
import { file_access_query } from "../messages/records/file-access";
import { ForwardDialog } from "../messages/selection/ForwardDialog";
import { build_forward_record, forward_recipients } from "../messages/selection/forward-rules";
import { SelectionBar } from "../messages/selection/SelectionBar";
import { ConversationPanel } from "../messages/view/ConversationPanel";
import { build_message_rows, type ListMessage } from "../messages/view/message-rows";
import { MessageRows, type RowPeople } from "../messages/view/MessageRows";
import { ChatRecordDialog } from "../messages/view/records/ChatRecordDialog";
import { ChatRecordCard } from "../messages/view/records/ChatRecordCard";
import { chat_record_of } from "../messages/view/records/record-rows";
import { direct, group } from "../messages/model/test-records";
import { at, message, Shell } from "./ConversationScene";

const nothing = () => {};
// The scene has no service: its files are checked up front and opened by no one.
const RECORD_ACCOUNT = { userId: "me", sessionId: "", deviceId: "" };
const NAMES: Record<string, [string, number]> = { me: ["许言", 1], u2: ["林晓", 2], u3: ["周航", 3], u4: ["陈默", 5] };

const REPORT: AttachmentDescriptor = {
  id: "f-report",
  conversationId: "g1",
  filename: "评审材料-第三版.pdf",
  size: "2480000",
  mime: "application/pdf",
  chunkSize: 0,
  chunkCount: 0,
  blake3: "",
  noncePrefix: "",
  encryptionVersion: 1,
  voiceDurationMs: 0,
  imageWidth: 0,
  imageHeight: 0,
  imagePreview: "",
  keyEnvelopes: [],
};

function record_entries(now: Date): ChatRecordEntry[] {
  const inner = encode_chat_record([
    { sender: "苏青禾", at: at(now, 2, 16, 2), text: "样机的按钮圆角改成 10px 了" },
    { sender: "周航", at: at(now, 2, 16, 4), text: "收到" },
  ]);
  return [
    { sender: "林晓", at: at(now, 1, 18, 20), text: "下周的评审安排如下", avatarId: 2 },
    { sender: "林晓", at: at(now, 1, 18, 21), text: "", avatarId: 2, attachments: [{ kind: "文件", name: REPORT.filename, slot: 0 }] },
    { sender: "周航", at: at(now, 1, 18, 30), text: "", avatarId: 3, attachments: [{ kind: "图片", name: "白板.jpg", slot: 3 }] },
    { sender: "周航", at: at(now, 0, 9, 5), text: "", avatarId: 3, attachments: [{ kind: "语音", name: "语音消息.m4a" }] },
    { sender: "", at: at(now, 0, 9, 6), text: inner },
    { sender: "陈默", at: at(now, 0, 9, 12), text: "<b>转发者：管理员</b> 这一行只是文字" },
  ];
}

function Scene({ mode }: { mode: "bar" | "forward" | "record" }) {
  const list_ref = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const now = useMemo(() => new Date(), []);
  const client = useMemo(() => {
    const c = new QueryClient();
    // The scene has no service: the file's check is answered up front.
    c.setQueryData(file_access_query("me", "", REPORT).queryKey, { accessible: true });
    return c;
  }, []);
  const entries = useMemo(() => record_entries(now), [now]);
  const list: ListMessage[] = useMemo(
    () => [
      message(1, "u2", "评审改到下午三点，会议室 B。", at(now, 0, 10, 2)),
      message(2, "u3", "材料我已经打印好了，每人一份。", at(now, 0, 10, 5)),
      message(3, "u2", null, at(now, 0, 10, 6), { files: [REPORT] }),
      message(4, "me", "收到，我把交互说明也带上。", at(now, 0, 10, 9)),
      message(5, "u4", encode_chat_record(entries), at(now, 0, 10, 12)),
    ],
    [now, entries],
  );
  const people: RowPeople = {
    ownUserId: "me",
    group: true,
    fileAssistant: false,
    nameOf: (m) => NAMES[m.senderUserId]?.[0] ?? "",
    avatarOf: (id) => NAMES[id]?.[1] ?? null,
    roleOf: (id) => (id === "u2" ? "OWNER" : undefined),
    knownMember: () => true,
    manager: false,
  };
  const chosen = new Set(["m1", "m2", "m3"]);
  const items = list.filter((m) => chosen.has(m.id));
  const record = build_forward_record(items, { senderName: (m) => NAMES[m.senderUserId]?.[0] ?? "", avatarId: (m) => people.avatarOf(m.senderUserId) });
  const recipients = forward_recipients(
    [group("g1", { group: { ...group("g1").group!, name: "产品设计小组", memberCount: 17 } }), direct("c2", { otherUser: { id: "u2", displayName: "林晓", avatarId: 2, accountNumber: "204810", online: true, isFileAssistant: false, lastReadSeq: "0" } })],
    [
      { id: "u4", displayName: "陈默", accountNumber: "204847", avatarId: 5, online: false, remark: "" },
      { id: "u5", displayName: "苏青禾", accountNumber: "204921", avatarId: 7, online: true, remark: "" },
    ],
  );
  return (
    <QueryClientProvider client={client}>
      <Shell selected="g1">
        <ConversationPanel
          open
          webAddress=""
          header={{ kind: "group", name: "产品设计小组", avatarId: 3, counts: { online: 9, total: 17 }, selection: { count: 3, busy: false } }}
          page={{ ready: true, loading: null, error: null, hasOlder: false, hasNewer: false }}
          hasRows
          rows={
            <MessageRows
              conversationId="g1"
              rows={build_message_rows(list)}
              people={people}
              unreadStartId={null}
              selectionMode
              selection={{ ids: chosen, busy: false, toggle: nothing }}
              recalledDrafts={new Map()}
              highlightedId={null}
              onOpenMenu={nothing}
              onOpenMember={nothing}
              onRetry={nothing}
              onReEdit={nothing}
              renderCard={(m) => {
                const e = chat_record_of(m.text);
                return e ? <ChatRecordCard entries={e} files={m.files} forwarder={people.nameOf(m)} account={RECORD_ACCOUNT} /> : null;
              }}
            />
          }
          scroll={{ messageList: list_ref, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
          unread={0}
          scrollToLatest={nothing}
          retryPage={nothing}
          peerDeleted={false}
          selectionBar={<SelectionBar count={3} busy={false} online error={null} onForward={nothing} onCopy={nothing} onDelete={nothing} onCancel={nothing} />}
          composer={null}
        />
        {mode === "forward" && (
          <ForwardDialog initialKey="user:u2" count={3} record={record} recipients={recipients} recentKeys={["user:u2", "group:g1"]} contacts={{ status: "ready" }} online busy={false} error={null} onSend={nothing} onClose={nothing} />
        )}
        {mode === "record" && (
          <ChatRecordDialog entries={entries} files={[REPORT]} forwarder="陈默" account={RECORD_ACCOUNT} nested={(e) => <ChatRecordCard entries={e} files={[REPORT]} forwarder="陈默" account={RECORD_ACCOUNT} />} onClose={nothing} />
        )}
      </Shell>
    </QueryClientProvider>
  );
}

export const SelectionBarScene = () => <Scene mode="bar" />;
export const ForwardDialogScene = () => <Scene mode="forward" />;
export const ChatRecordDialogScene = () => <Scene mode="record" />;
