// "分享群聊": invitation cards to a chosen contact or conversation, the share link, and for the
// group's managers the switch that allows sharing at all. One request at a time; the dialog
// cannot be closed while one runs.
import { useMemo, useState } from "react";
import { Button, Modal, ModalBody, ModalFooter, Notice, Switch } from "../../ui";
import { ForwardRecipientPicker } from "../selection/ForwardRecipientPicker";
import { GroupLinkDialog } from "./GroupLinkDialog";
import { can_share, SETTINGS_RETRY_TEXT, share_status_line } from "./share-rules";
import { use_group_share, type GroupShareInput, type GroupShareModel } from "./use-group-share";

export type GroupShareDialogProps = GroupShareInput;

export function GroupShareDialog(p: GroupShareDialogProps) {
  const model = use_group_share(p);
  return <GroupShareDialogView {...p} model={model} />;
}

/** The dialog over its model (the gallery shows it with a fixed one). */
export function GroupShareDialogView(p: GroupShareDialogProps & { model: GroupShareModel; linkOpen?: boolean }) {
  const m = p.model;
  const [selected, set_selected] = useState<string | null>(null);
  const [link_open, set_link_open] = useState(p.linkOpen ?? false);
  const recipient = useMemo(() => m.recipients.find((r) => r.key === selected) ?? null, [m.recipients, selected]);
  const busy = m.busy !== null;
  const shareable = can_share(p.online, m.settingsState, m.settings);
  const status = share_status_line(p.online, m.settingsState, m.settings);
  return (
    <Modal
      title="分享群聊"
      description={`将「${p.group.name}」的邀请卡片发送给好友或群聊。`}
      size="wide"
      mobile="fullscreen"
      busy={busy}
      className="group-share-dialog"
      onClose={busy ? undefined : p.onClose}
    >
      <ModalBody className="group-share-body">
        <div className="group-share-settings">
          {status && (
            <p className="group-share-status" role="status">
              {status}
            </p>
          )}
          {m.settingsState === "failed" && p.online && (
            <Button variant="secondary" size="small" className="group-share-retry" disabled={busy} onClick={m.refetchSettings}>
              {SETTINGS_RETRY_TEXT}
            </Button>
          )}
          {m.settings?.canManage && (
            <label className="group-share-switch">
              <span>启用分享</span>
              <Switch
                checked={m.settings.enabled}
                label="启用分享"
                aria-busy={m.busy === "switch" || undefined}
                disabled={!p.online || busy || m.settingsState === "failed"}
                onCheckedChange={m.toggle}
              />
            </label>
          )}
          <Button variant="secondary" className="group-share-link-button" disabled={!shareable || busy} onClick={() => set_link_open(true)}>
            分享链接
          </Button>
        </div>
        {m.contacts.status === "loading" && <p className="group-share-contacts-status">正在加载联系人…</p>}
        {m.contacts.status === "error" && p.online && (
          <Button variant="secondary" size="small" className="group-share-contacts-retry" onClick={m.contacts.retry}>
            联系人加载失败，点击重试
          </Button>
        )}
        <ForwardRecipientPicker items={m.recipients} recentKeys={m.recentKeys} selectedKey={selected} busy={busy} onSelect={set_selected} />
        {m.error && <Notice tone="danger">{m.error}</Notice>}
      </ModalBody>
      <ModalFooter className="group-share-footer">
        <Button variant="secondary" disabled={busy} onClick={p.onClose}>
          取消
        </Button>
        <Button loading={m.busy === "card"} disabled={!shareable || !recipient || busy} onClick={() => recipient && m.send(recipient)}>
          发送邀请卡片
        </Button>
      </ModalFooter>
      {link_open && <GroupLinkDialog groupId={p.group.id} sessionId={p.sessionId} onClose={() => set_link_open(false)} />}
    </Modal>
  );
}
