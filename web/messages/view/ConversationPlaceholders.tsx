// What the view shows with nothing open, and inside an open conversation with no messages yet.
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { PRODUCT_NAME } from "../../ui/brand";

export interface ConversationStartScreenProps {
  /** The service's public web address, a setting. */
  webAddress: string;
}

export function ConversationStartScreen({ webAddress }: ConversationStartScreenProps) {
  return (
    <section className="conversation-start">
      <img className="conversation-start-icon" src="/icon-512.png" width={176} height={176} alt="" />
      <h1 className="conversation-start-name">{PRODUCT_NAME}</h1>
      {webAddress && <p className="conversation-start-address">{webAddress}</p>}
      <p className="conversation-start-hint">选择一位联系人开始聊天</p>
    </section>
  );
}

export interface ConversationEmptyStateProps {
  kind: "group" | "direct" | "file-assistant";
  title: string;
  avatarId?: number;
}

export function ConversationEmptyState({ kind, title, avatarId }: ConversationEmptyStateProps) {
  const named = title.trim() !== "";
  const hint =
    kind === "file-assistant" ? "发送文件、图片或文字，在登录此账号的设备间同步。" : named ? "发送一条消息，开始你们的对话。" : "选择联系人，开始安全、顺畅地交流。";
  let picture;
  if (kind === "group") picture = <GroupAvatarImage className="conversation-empty-avatar" avatarId={avatarId} alt="" width={112} height={112} />;
  else if (kind === "file-assistant") picture = <img className="conversation-empty-avatar" src="/user-avatars/file-transfer-assistant.jpg" width={112} height={112} alt="" />;
  else if (named) picture = <UserAvatarImage className="conversation-empty-avatar" avatarId={avatarId} alt="" width={200} height={200} />;
  else picture = <img className="conversation-empty-avatar" src="/favicon.ico" width={112} height={112} alt="" />;
  return (
    <div className="conversation-empty">
      {picture}
      <h2 className="conversation-empty-title">{named ? title : "Quorvin"}</h2>
      <p className="conversation-empty-hint">{hint}</p>
    </div>
  );
}
