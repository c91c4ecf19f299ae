// The open conversation's header: group, direct or file-assistant form, or the selection count.
import { ArrowLeft } from "lucide-react";
import { GroupAvatarImage } from "../../avatars/AvatarImage";
import { member_count_texts } from "./view-names";

export type ConversationHeaderProps = {
  /** Narrow layouts: goes back to the conversation list. */
  onBack?: () => void;
  /** In selection mode: the number selected and whether the selection is being handled. */
  selection?: { count: number; busy: boolean } | null;
} & (
  | { kind: "group"; name: string; avatarId?: number; counts: { online: number | null; total: number | null }; onOpenGroupInfo?: () => void }
  | { kind: "direct"; name: string; online: boolean; accountNumber?: string; onOpenDetails?: () => void }
  | { kind: "file-assistant"; name: string }
);

export function ConversationHeader(props: ConversationHeaderProps) {
  const back = props.onBack && (
    <button type="button" className="conversation-header-back" aria-label="返回会话列表" title="返回会话列表" onClick={props.onBack}>
      <ArrowLeft size={18} aria-hidden="true" />
    </button>
  );
  if (props.selection) {
    return (
      <header className="conversation-header is-selecting">
        {back}
        <h2 className="conversation-header-title">
          已选 {props.selection.count} 条{props.selection.busy ? " · 处理中" : ""}
        </h2>
      </header>
    );
  }
  if (props.kind === "group") {
    const counts = member_count_texts(props.counts);
    return (
      <header className="conversation-header">
        {back}
        {props.onOpenGroupInfo ? (
          <button type="button" className="conversation-header-group" aria-label={`查看${props.name}的群信息`} title="查看群信息" onClick={props.onOpenGroupInfo}>
            <GroupAvatarImage className="conversation-header-avatar" avatarId={props.avatarId} alt="" />
            <span className="conversation-header-title">{props.name}</span>
          </button>
        ) : (
          <div className="conversation-header-group">
            <GroupAvatarImage className="conversation-header-avatar" avatarId={props.avatarId} alt="" />
            <span className="conversation-header-title">{props.name}</span>
          </div>
        )}
        <span className="conversation-header-count" title="在线人数/总人数" aria-label={counts.label}>
          {counts.text}
        </span>
      </header>
    );
  }
  if (props.kind === "direct") {
    return (
      <header className="conversation-header">
        {back}
        <span className={props.online ? "conversation-presence is-online" : "conversation-presence"} role="img" aria-label={props.online ? "在线" : "离线"} title={props.online ? "在线" : "离线"} />
        <div className="conversation-header-text">
          {props.onOpenDetails ? (
            <button type="button" className="conversation-header-title" aria-label={`查看${props.name}的用户详情`} onClick={props.onOpenDetails}>
              {props.name}
            </button>
          ) : (
            <span className="conversation-header-title">{props.name}</span>
          )}
          {props.accountNumber && <span className="conversation-header-number">#{props.accountNumber}</span>}
        </div>
      </header>
    );
  }
  return (
    <header className="conversation-header">
      {back}
      <div className="conversation-header-text">
        <span className="conversation-header-title">{props.name}</span>
        <span className="conversation-header-subtitle">在自己的设备间传输文件和消息</span>
      </div>
    </header>
  );
}
