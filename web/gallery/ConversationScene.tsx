// Review scenes of the conversation view, built from its components with plain props inside the
// signed-in layout: a group with notices, a recall, both dividers, attachments, quotes (one of a
// recalled message), an upload and the composer; and, with nothing open, a friend request under review. Never shipped.
import { useMemo, useRef, useSyncExternalStore, type ReactNode } from "react";
import { Lock, Plus, UserPlus } from "lucide-react";
import { AppDock } from "../shell/chrome/AppDock";
import { SidebarResizer } from "../shell/chrome/SidebarResizer";
import { IconButton, SearchField } from "../ui";
import { Composer } from "../messages/compose/Composer";
import { ConversationPanel } from "../messages/view/ConversationPanel";
import { DraftStore } from "../messages/compose/draft-store";
import { build_message_rows, place_uploads, type ListMessage, type UploadGroup } from "../messages/view/message-rows";
import { MessageRows, type RowPeople } from "../messages/view/MessageRows";
import { UploadRow } from "../messages/view/UploadRow";
import type { AttachmentDescriptor, MessageQuote } from "../messages/model/records";
import { Frame } from "./Frame";

const nothing = () => {};
const SKY = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEmKzcvJik0KSEiMEExNDk7Pj4+JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozv/wAARCAAkADADASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAUG/8QAGRAAAwADAAAAAAAAAAAAAAAAABRhAhJR/8QAFwEBAAMAAAAAAAAAAAAAAAAAAAECBf/EABURAQEAAAAAAAAAAAAAAAAAAAAR/9oADAMBAAIRAxEAPwDVMUMUmMUMU1oy1NihikxihiiCmxQxSYxQxRBMYoYpLYoYpZCoxQxSWxQxQKjFDFJbFDFAn75dG+XQCyDfLo3y6AA3y6N8ugAf/9k=";
const SUNSET = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAoHBwgHBgoICAgLCgoLDhgQDg0NDh0VFhEYIx8lJCIfIiEmKzcvJik0KSEiMEExNDk7Pj4+JS5ESUM8SDc9Pjv/2wBDAQoLCw4NDhwQEBw7KCIoOzs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozs7Ozv/wAARCAAwACQDASIAAhEBAxEB/8QAGAAAAwEBAAAAAAAAAAAAAAAAAAQFAwL/xAAdEAABBAMBAQAAAAAAAAAAAAAAAQIDBBEhMSJB/8QAGgEAAgIDAAAAAAAAAAAAAAAAAQIAAwQFBv/EABcRAQEBAQAAAAAAAAAAAAAAAAARAQL/2gAMAwEAAhEDEQA/AOGtV3DZlZV6b14M/B+KtlOGhrod6iWtXXDJ8KtLrquuCs1fCLolLnaOAy+H0ugCsqlVYmitXhRSTVeiYK1eZEF1j9mJK6Nbwm2Y0TJSksI5vSbZkRcgwvNS5G+1AJHe1AZezrz4+j8VnCdIbXK3hsyyqdJB3lada10VmsZRdiK2tdMnzK4kLnDR83pdgLAFZH//2Q==";

const SIDEBAR_ROWS = [
  { id: "g1", title: "产品设计小组", preview: "周航：材料我已经打印好了，每人一份。", time: "10:42", unread: 3, group: true, avatar: "/group-avatars/3.jpg" },
  { id: "c2", title: "林晓", preview: "好的，下午三点见", time: "10:18", unread: 0, group: false, avatar: "/user-avatars/2.jpg" },
  { id: "c3", title: "陈默", preview: "[图片]", time: "昨天", unread: 0, group: false, avatar: "/user-avatars/5.jpg" },
  { id: "c4", title: "文件传输助手", preview: "报告.pdf", time: "周一", unread: 0, group: false, avatar: "/user-avatars/file-transfer-assistant.jpg" },
];

const MEMBERS: Record<string, { name: string; avatar: number; role?: string }> = {
  me: { name: "许言", avatar: 1 },
  u2: { name: "林晓", avatar: 2, role: "OWNER" },
  u3: { name: "周航", avatar: 3, role: "ADMIN" },
  u4: { name: "陈默", avatar: 5 },
};

/** Today's local time at hh:mm, days back. */
export function at(now: Date, days_back: number, hours: number, minutes: number): string {
  const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - days_back, hours, minutes);
  return day.toISOString();
}

function file(id: string, filename: string, size: number, mime: string, picture?: { width: number; height: number; preview: string }): AttachmentDescriptor {
  return {
    id,
    conversationId: "g1",
    filename,
    size: String(size),
    mime,
    chunkSize: 0,
    chunkCount: 0,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: 0,
    imageWidth: picture?.width ?? 0,
    imageHeight: picture?.height ?? 0,
    imagePreview: picture?.preview ?? "",
    keyEnvelopes: [],
  };
}

export function message(seq: number, sender: string, text: string | null, accepted: string, extra: Partial<ListMessage> = {}): ListMessage {
  return {
    id: `m${seq}`,
    conversationId: "g1",
    senderUserId: sender,
    senderDeviceId: sender === "me" ? "d1" : "d-${sender}",
    clientMessageId: `client-${seq}`,
    seq: String(seq),
    payloadKind: "PLAIN",
    text,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: accepted,
    quote: null,
    ...extra,
  };
}

function quote(seq: number, sender: string, summary: string, recalled = false): MessageQuote {
  return { messageId: `m${seq}`, seq: String(seq), senderUserId: sender, senderName: MEMBERS[sender]?.name ?? "", kind: "text", summary, recalled };
}

/** The group's window: yesterday's talk and a join, today's files, two recalls, quotes and the unread part. */
function group_messages(now: Date): ListMessage[] {
  const notice = (seq: number, text: string, when: string) => message(seq, "u2", text, when, { id: `n${seq}`, clientMessageId: `n${seq}`, senderDeviceId: "" });
  return [
    message(101, "u2", "明天上午十点评审原型，大家记得提前看一下。", at(now, 1, 18, 20)),
    message(102, "me", "收到，我今晚把交互说明补完。", at(now, 1, 18, 24)),
    notice(103, "欢迎陈默入群", at(now, 1, 19, 2)),
    message(104, "u4", "大家好，我负责视觉部分，请多指教。", at(now, 1, 19, 5)),
    message(105, "me", "原型更新到第三版了，两张关键页面先发出来。", at(now, 1, 21, 12), {
      files: [
        file("f1", "首页.jpg", 412_000, "image/jpeg", { width: 1200, height: 900, preview: SKY }),
        file("f2", "详情页.jpg", 388_000, "image/jpeg", { width: 900, height: 1200, preview: SUNSET }),
      ],
    }),
    message(106, "me", null, at(now, 1, 21, 13), { payloadKind: "FILE", files: [file("f3", "交互说明-v3.pdf", 2_516_582, "application/pdf")] }),
    message(107, "u3", "这版我先看了一遍", at(now, 0, 9, 40), { recalledAt: at(now, 0, 9, 41) }),
    message(108, "me", "十点改到下午", at(now, 0, 9, 50), { recalledAt: at(now, 0, 9, 50) }),
    notice(109, "陈默 被管理员禁言 1 小时", at(now, 0, 10, 2)),
    message(110, "u3", "评审改到下午三点，会议室 B。", at(now, 0, 10, 30)),
    message(111, "u3", "材料我已经打印好了，每人一份。", at(now, 0, 10, 31)),
    message(112, "u4", "第 4 页的交互我还有个问题，会上再聊。", at(now, 0, 10, 36), { quote: quote(107, "u3", "原消息已撤回", true) }),
    message(114, "me", "好的，我把原型投屏准备好。", at(now, 0, 10, 40), { quote: quote(110, "u3", "评审改到下午三点，会议室 B。") }),
    { ...message(113, "me", "我来订会议室", at(now, 0, 10, 44), { id: "local:client-113", seq: "0" }), sendState: "failed", sendError: "网络已断开" },
  ];
}

function GallerySidebar({ selected }: { selected: string }) {
  return (
    <aside className="conversation-panel">
      <header className="sidebar-header">
        <SearchField value="" onValueChange={nothing} placeholder="搜索" aria-label="搜索会话" />
        <IconButton label="锁定">
          <Lock size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="添加联系人">
          <UserPlus size={18} aria-hidden="true" />
        </IconButton>
        <IconButton label="创建群聊">
          <Plus size={18} aria-hidden="true" />
        </IconButton>
      </header>
      <nav aria-label="会话">
        {SIDEBAR_ROWS.map((row) => (
          <button key={row.id} type="button" className={["conversation-item", row.group && "is-group", row.id === selected && "is-active"].filter(Boolean).join(" ")}>
            <span className="conversation-avatar">
              <img src={row.avatar} alt="" />
            </span>
            <span className="conversation-body">
              <span className="conversation-line">
                <span className="conversation-title">{row.title}</span>
                <span className="conversation-time">{row.time}</span>
              </span>
              <span className="conversation-line">
                <span className="conversation-preview">{row.preview}</span>
                {row.unread > 0 && <span className="conversation-unread">{row.unread}</span>}
              </span>
            </span>
          </button>
        ))}
      </nav>
    </aside>
  );
}

export function Shell({ selected, children }: { selected: string; children: ReactNode }) {
  return (
    <Frame aside={false}>
      <main className="app-shell authenticated" data-testid="gallery">
        <div className="chat-shell dock-shell" data-page="chat" data-mobile-pane={selected !== "" ? "chat" : "list"}>
          <GallerySidebar selected={selected} />
          <SidebarResizer />
          <div className="dock-message-region">{children}</div>
          <AppDock page="chat" avatarId={1} unread={3} requestCount={1} onChange={nothing} />
        </div>
      </main>
    </Frame>
  );
}

export function ConversationScene() {
  const now = useMemo(() => new Date(), []);
  const messages = useMemo(() => group_messages(now), [now]);
  const drafts = useMemo(() => {
    const store = new DraftStore("me", null);
    store.set_text("g1", "下午见，我提前十分钟到。");
    return store;
  }, []);
  useSyncExternalStore((l) => drafts.subscribe(l), () => drafts.version());
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  const upload: UploadGroup = {
    group: "client-upload-1",
    submittedAt: now.getTime(),
    tasks: [
      { id: "t1", conversationId: "g1", filename: "评审记录.docx", size: 1_843_200, transferred: 774_144, speed: 0, status: "上传中", outgoing: true, messageGroupId: "client-upload-1", messageIndex: 0, submittedAt: now.getTime() },
    ],
  };
  const rows = place_uploads(build_message_rows(messages), [upload]);
  const people: RowPeople = {
    ownUserId: "me",
    group: true,
    fileAssistant: false,
    nameOf: (m) => MEMBERS[m.senderUserId]?.name ?? "未知用户",
    quoteSenderOf: (q) => MEMBERS[q.senderUserId]?.name ?? q.senderName,
    avatarOf: (id) => MEMBERS[id]?.avatar ?? null,
    roleOf: (id) => MEMBERS[id]?.role,
    knownMember: (id) => id in MEMBERS,
    manager: true,
  };
  return (
    <Shell selected="g1">
      <ConversationPanel
        open
        webAddress=""
        header={{ kind: "group", name: "产品设计小组", avatarId: 3, counts: { online: 3, total: 5 }, onOpenGroupInfo: nothing, onBack: nothing }}
        page={{ ready: true, loading: null, error: null, hasOlder: true, hasNewer: false }}
        hasRows
        rows={
          <MessageRows
            conversationId="g1"
            rows={rows}
            people={people}
            unreadStartId="m110"
            selectionMode={false}
            recalledDrafts={new Map([["m108", "十点改到下午"]])}
            highlightedId={null}
            now={now.getTime()}
            onOpenMenu={nothing}
            onOpenMember={nothing}
            onRetry={nothing}
            onReEdit={nothing}
            renderUpload={(row) => <UploadRow key={row.key} upload={row.upload} ownAvatarId={1} onPause={nothing} />}
          />
        }
        scroll={{ messageList: list, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
        unread={0}
        scrollToLatest={nothing}
        retryPage={nothing}
        peerDeleted={false}
        composer={
          <div ref={panel}>
            <Composer
              conversationId="g1"
              isGroup
              imagesOnly={false}
              roster={Object.entries(MEMBERS).map(([id, m]) => ({ id, displayName: m.name, avatarId: m.avatar }))}
              rosterKnown
              ownUserId="me"
              drafts={drafts}
              online
              sending={false}
              locked={false}
              sendWithCtrlEnter={false}
              fieldRef={field}
              panelRef={panel}
              quote={null}
              reEditing={false}
              onSend={nothing}
              onCancelReEdit={nothing}
              onCancelQuote={nothing}
              shell={false}
            />
          </div>
        }
      />
    </Shell>
  );
}

export function FriendRequestScene() {
  const created = useMemo(() => {
    const now = new Date();
    return new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 20, 16).toISOString();
  }, []);
  return (
    <Shell selected="">
      <ConversationPanel
        open={false}
        webAddress="https://quorvin.example"
        request={{
          request: {
            id: "r1",
            user: { displayName: "苏青禾", accountNumber: "10086", avatarId: 7 },
            source: "group",
            sourceGroupName: "产品设计小组",
            createdAt: created,
            message: "你好，我是新来的视觉设计，想和你对一下评审的安排。",
          },
          respond: async () => {},
        }}
        page={{ ready: false, loading: null, error: null, hasOlder: false, hasNewer: false }}
        hasRows={false}
        rows={null}
        scroll={{ messageList: { current: null }, messageContent: { current: null }, awayFromBottom: false, showHistoryStart: false }}
        unread={0}
        scrollToLatest={nothing}
        retryPage={nothing}
        peerDeleted={false}
        composer={null}
      />
    </Shell>
  );
}
