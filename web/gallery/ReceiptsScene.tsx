// Review scenes of read receipts inside the signed-in layout: a direct conversation whose peer has
// read up to the middle of the own messages, and a group with the readers dialog open over it.
// Never shipped.
import { useMemo, useRef } from "react";
import { ConversationPanel } from "../messages/view/ConversationPanel";
import { build_message_rows, type ListMessage } from "../messages/view/message-rows";
import { MessageRows, type RowPeople, type RowReceipts } from "../messages/view/MessageRows";
import type { Reader } from "../messages/view/receipts/readers";
import { ReadersDialog } from "../messages/view/receipts/ReadersDialog";
import { member_number_visible } from "../messages/view/view-model";
import { at, message, Shell } from "./ConversationScene";

const nothing = () => {};

/** A message of today at 09:<minutes> in the scene's conversation. */
const line = (conversation: string, seq: number, sender: string, text: string, minutes: number, now: Date): ListMessage =>
  message(seq, sender, text, at(now, 0, 9, minutes), { id: `${conversation}-m${seq}`, conversationId: conversation, clientMessageId: `${conversation}-client-${seq}` });

const READER_NAMES = ["林晓", "周航", "陈默", "苏青禾", "王一鸣", "Zoe Lin", "赵子涵", "李想", "孙悦", "何方", "吴桐", "郑好", "冯程", "褚卫", "卫东", "蒋欣"];

/** The group's readers: the owner, an admin, a member without a number, the rest plain members. */
function group_readers(message_id: string): Reader[] {
  return READER_NAMES.map((name, i) => ({
    messageId: message_id,
    id: `r${i}`,
    displayName: name,
    avatarId: (i % 12) + 2,
    accountNumber: i === 3 ? undefined : String(204_810 + i * 37),
    role: i === 0 ? "OWNER" : i === 1 ? "ADMIN" : "MEMBER",
  }));
}

function Scene({ kind, receipts, list, dialog }: { kind: "direct" | "group"; receipts: RowReceipts; list: ListMessage[]; dialog?: Reader[] }) {
  const list_ref = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const group = kind === "group";
  const people: RowPeople = {
    ownUserId: "me",
    group,
    fileAssistant: false,
    nameOf: (m) => (m.senderUserId === "me" ? "许言" : group ? "周航" : "林晓"),
    avatarOf: (id) => (id === "me" ? 1 : group ? 3 : 2),
    roleOf: (id) => (id === "u3" ? "ADMIN" : undefined),
    knownMember: () => true,
    manager: false,
  };
  return (
    <Shell selected={group ? "g1" : "c2"}>
      <ConversationPanel
        open
        webAddress=""
        header={
          group
            ? { kind: "group", name: "产品设计小组", avatarId: 3, counts: { online: 9, total: 17 }, onOpenGroupInfo: nothing, onBack: nothing }
            : { kind: "direct", name: "林晓", online: true, accountNumber: "204810", onOpenDetails: nothing, onBack: nothing }
        }
        page={{ ready: true, loading: null, error: null, hasOlder: false, hasNewer: false }}
        hasRows
        rows={
          <MessageRows
            conversationId={group ? "g1" : "c2"}
            rows={build_message_rows(list)}
            people={people}
            unreadStartId={null}
            selectionMode={false}
            recalledDrafts={new Map()}
            highlightedId={null}
            onOpenMenu={nothing}
            onOpenMember={nothing}
            onRetry={nothing}
            onReEdit={nothing}
            receipts={receipts}
          />
        }
        scroll={{ messageList: list_ref, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
        unread={0}
        scrollToLatest={nothing}
        retryPage={nothing}
        peerDeleted={false}
        composer={null}
      />
      {dialog && <ReadersDialog readers={dialog} numberVisible={receipts.numberVisible} onClose={nothing} />}
    </Shell>
  );
}

/** The peer has read up to seq 4: the older own messages carry the double tick, the newer the single one. */
export function DirectReceiptsScene() {
  const now = useMemo(() => new Date(), []);
  const list = useMemo(
    () => [
      line("c2", 1, "u2", "下午的评审材料准备好了吗？", 2, now),
      line("c2", 2, "me", "准备好了，交互说明也更新到第三版。", 5, now),
      line("c2", 3, "me", "我先发你一份，有问题随时说。", 6, now),
      line("c2", 4, "u2", "好的，我现在看。", 9, now),
      line("c2", 5, "me", "会议室改到 B 了，三点开始。", 31, now),
      line("c2", 6, "me", "记得带上打印稿。", 32, now),
    ],
    [now],
  );
  return <Scene kind="direct" list={list} receipts={{ peerReadSeq: "4", readers: new Map() }} />;
}

/** A group whose readers dialog is open over an own message with 16 readers. */
export function ReadersDialogScene() {
  const now = useMemo(() => new Date(), []);
  const list = useMemo(
    () => [
      line("g1", 1, "u3", "评审改到下午三点，会议室 B。", 20, now),
      line("g1", 2, "me", "收到，我把交互说明发到群里。", 24, now),
      line("g1", 3, "me", "大家有问题可以直接在文档里评论。", 25, now),
    ],
    [now],
  );
  const readers = useMemo(() => group_readers("g1-m2"), []);
  const receipts: RowReceipts = useMemo(
    () => ({ peerReadSeq: "0", readers: new Map([["g1-m2", readers]]), numberVisible: (r: Reader) => member_number_visible(false, "MEMBER", r.role) }),
    [readers],
  );
  return <Scene kind="group" list={list} receipts={receipts} dialog={readers} />;
}
