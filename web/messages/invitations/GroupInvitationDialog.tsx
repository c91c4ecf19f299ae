// "群聊邀请": an invitation from a link or a card. From a card the first look is silent, so a
// card of a group the user is in simply opens it; the dialog shows only when the user must
// decide or something failed. Names and the service's texts render as text only.
import { GroupAvatarImage } from "../../avatars/AvatarImage";
import { Button, Modal, ModalBody, ModalFooter, Notice } from "../../ui";
import { ASK_TEXT, LOADING_TEXT, LOOKING_TEXT, PENDING_TEXT } from "./invitation-rules";
import { use_group_invitation } from "./use-group-invitation";

export interface GroupInvitationDialogProps {
  token: string;
  /** Opened from a card: a member enters at once, without a dialog. */
  autoEnter: boolean;
  onClose: () => void;
  onEnter: (conversationId: string, signal: AbortSignal) => Promise<void> | void;
}

export function GroupInvitationDialog({ token, autoEnter, onClose, onEnter }: GroupInvitationDialogProps) {
  const model = use_group_invitation(token, autoEnter, onEnter);
  const { invitation, phase, failure } = model;
  if (!model.visible) {
    return phase === "loading" ? (
      <span className="group-invitation-looking" role="status">
        {LOOKING_TEXT}
      </span>
    ) : null;
  }
  const joining = phase === "joining";
  const invalid = failure?.invalid ?? false;
  const pending = !failure && invitation?.status === "pending";
  const join_label = invitation?.status === "member" ? "进入群聊" : invitation?.status === "available" ? "加入群聊" : null;
  const can_join = !invalid && phase !== "loading" && join_label !== null && !(failure && !invitation);
  const can_retry = failure !== null && !invalid && invitation === null;
  let status: string | null = null;
  if (phase === "loading") status = LOADING_TEXT;
  else if (!failure && invitation?.status === "available") status = ASK_TEXT;
  else if (pending) status = PENDING_TEXT;
  return (
    <Modal title="群聊邀请" size="narrow" busy={joining} className="group-invitation-dialog" onClose={joining ? undefined : onClose}>
      <ModalBody className="group-invitation-body">
        {invitation && !invalid && (
          <div className="group-invitation-group">
            <GroupAvatarImage className="group-invitation-avatar" avatarId={invitation.avatarId || 1} alt="" />
            <div className="group-invitation-copy">
              <strong className="group-invitation-name">{invitation.name}</strong>
              {invitation.memberCount !== null && <span className="group-invitation-count">{invitation.memberCount} 位成员</span>}
            </div>
          </div>
        )}
        {status && (
          <p className="group-invitation-status" role="status">
            {status}
          </p>
        )}
        {failure && <Notice tone="danger">{failure.text}</Notice>}
      </ModalBody>
      <ModalFooter className="group-invitation-footer">
        <Button variant="secondary" disabled={joining} onClick={onClose}>
          {invalid || pending ? "关闭" : "取消"}
        </Button>
        {can_retry && (
          <Button variant="secondary" onClick={model.retry}>
            重试
          </Button>
        )}
        {can_join && !pending && (
          <Button loading={joining} onClick={model.join}>
            {joining ? "正在处理…" : join_label}
          </Button>
        )}
      </ModalFooter>
    </Modal>
  );
}
