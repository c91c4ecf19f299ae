// A review scene: a group's composer quoting a message, with a notice above it and the mention
// popup open over the list. Never shipped.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { Composer } from "../messages/compose/Composer";
import type { MentionMember } from "../messages/compose/composer-rules";
import { DraftStore } from "../messages/compose/draft-store";
import type { QuoteDraft } from "../messages/compose/quote-draft";

const roster: MentionMember[] = [
  { id: "me", displayName: "我" },
  { id: "u2", displayName: "林晓", accountNumber: "10002", role: "OWNER", avatarId: 2 },
  { id: "u3", displayName: "周航", role: "ADMIN", avatarId: 3 },
  { id: "u4", displayName: "陈默", accountNumber: "10004", avatarId: 4 },
  { id: "u5", displayName: "林一凡", avatarId: 5 },
];

const quote: QuoteDraft = {
  messageId: "m7",
  seq: "7",
  senderUserId: "u2",
  senderName: "林晓",
  kind: "text",
  summary: "下午三点的评审改到会议室 B，材料我已经放进群文件了。",
  recalled: false,
};

const nothing = () => {};

export function ComposerScene() {
  const drafts = useMemo(() => {
    const store = new DraftStore("me", null);
    store.set_text("g1", "收到，我把修改后的版本发给 @林");
    store.notice("g1", "本群仅允许普通成员分享图片、音频和视频，1 个非媒体文件未添加");
    return store;
  }, []);
  useSyncExternalStore((l) => drafts.subscribe(l), () => drafts.version());
  const field = useRef<HTMLTextAreaElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = field.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  return (
    <div ref={panel} className="composer-scene" data-testid="gallery" style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      <div className="message-list" style={{ flex: 1 }} />
      <Composer
        conversationId="g1"
        isGroup
        imagesOnly
        roster={roster}
        rosterKnown
        ownUserId="me"
        drafts={drafts}
        online
        sending={false}
        locked={false}
        sendWithCtrlEnter={false}
        fieldRef={field}
        panelRef={panel}
        quote={quote}
        reEditing={false}
        onSend={nothing}
        onCancelReEdit={nothing}
        onCancelQuote={nothing}
        shell={false}
      />
    </div>
  );
}
