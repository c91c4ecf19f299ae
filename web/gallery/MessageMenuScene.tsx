// A review scene: an own text message with its menu open, the auto-delete line answered by a
// canned reply. Never shipped.
import { useMemo } from "react";
import { ExpiryFetchContext } from "../messages/menu/ExpiryCountdown";
import type { ExpiryFetch } from "../messages/menu/expiry-countdown";
import { message_menu_actions } from "../messages/menu/actions";
import { MessageMenu } from "../messages/menu/MessageMenu";
import type { ConversationRecord, MessageRecord } from "../messages/model/records";

const nothing = () => {};

export function MessageMenuScene() {
  const now = useMemo(() => Date.now(), []);
  const fetch_expiry = useMemo<ExpiryFetch>(
    () => async () => ({ retention: "1d", expiresAt: new Date(now + 20 * 3_600_000 - 60_000).toISOString(), serverNow: new Date(now).toISOString() }),
    [now],
  );
  const conversation: ConversationRecord = {
    id: "c1",
    kind: "DIRECT",
    otherUser: { id: "u2", displayName: "林晓", avatarId: 2, accountNumber: "10002", online: true, isFileAssistant: false, lastReadSeq: "0" },
    lastMessage: null,
    lastReadSeq: "0",
    unreadCount: 0,
    nextSeq: "2",
    pinnedAt: null,
    notificationMuted: false,
    createdAt: new Date(now).toISOString(),
  };
  const message: MessageRecord = {
    id: "m2",
    conversationId: "c1",
    senderUserId: "me",
    senderDeviceId: "d1",
    clientMessageId: "client-m2",
    seq: "2",
    payloadKind: "PLAIN",
    text: "下午三点的评审改到会议室 B，材料我已经放进群文件了。",
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: new Date(now - 30_000).toISOString(),
    quote: null,
    expiresAt: new Date(now + 20 * 3_600_000).toISOString(),
  };
  const actions = message_menu_actions(
    { kind: "text", message },
    { conversation, conversationTitle: "林晓", ownUserId: "me", ownRole: null, online: true, textSubmitting: false, now },
    {
      copy: nothing,
      core: { recall: nothing, deleteMessage: nothing, quoteMessage: nothing },
      selection: { selectable: () => true, start: nothing },
    },
  );
  return (
    <ExpiryFetchContext.Provider value={fetch_expiry}>
      <main className="gallery-chat message-list" data-testid="gallery">
        <div className="message-row">
          <div className="message-content">
            <div className="message-bubble">好的，评审几点开始？</div>
          </div>
        </div>
        <div className="message-row is-own">
          <div className="message-content">
            <div className="message-bubble">{message.text}</div>
          </div>
        </div>
      </main>
      <MessageMenu x={760} y={200} actions={actions} onClose={nothing} />
    </ExpiryFetchContext.Provider>
  );
}
