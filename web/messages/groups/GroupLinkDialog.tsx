// "分享群链接": a fresh token's link on the public web address, to copy or hand to the system's
// share sheet.
import { Button, Field, Modal, ModalBody, ModalFooter, Notice, TextInput } from "../../ui";
import { LINK_LOADING_TEXT } from "./share-rules";
import { use_group_link, type GroupLinkDeps, type GroupLinkModel } from "./use-group-link";

export interface GroupLinkDialogProps {
  groupId: string;
  sessionId: string;
  onClose: () => void;
  deps?: GroupLinkDeps;
}

export function GroupLinkDialog(p: GroupLinkDialogProps) {
  const model = use_group_link(p.groupId, p.sessionId, p.deps);
  return <GroupLinkDialogView model={model} onClose={p.onClose} />;
}

export function GroupLinkDialogView({ model: m, onClose }: { model: GroupLinkModel; onClose: () => void }) {
  return (
    <Modal
      title="分享群链接"
      description="已有账号的用户可通过链接查看邀请；新用户可先注册。入群须遵循本群的审批设置。"
      size="narrow"
      className="group-link-dialog"
      onClose={onClose}
    >
      <ModalBody className="group-link-body">
        {m.loading && (
          <p className="group-link-status" role="status">
            {LINK_LOADING_TEXT}
          </p>
        )}
        {m.link && (
          <Field label="分享链接">
            <TextInput className="group-link-input" readOnly value={m.link} onFocus={(e) => e.currentTarget.select()} />
          </Field>
        )}
        {m.error && <Notice tone="danger">{m.error}</Notice>}
        {m.notice && <Notice tone="danger">{m.notice}</Notice>}
      </ModalBody>
      <ModalFooter className="group-link-footer">
        {m.error ? (
          <Button variant="secondary" onClick={m.retry}>
            重试
          </Button>
        ) : (
          <>
            {m.canShare && (
              <Button variant="secondary" disabled={!m.link} onClick={m.share}>
                分享
              </Button>
            )}
            <Button disabled={!m.link} onClick={m.copy}>
              {m.copied ? "已复制" : "复制链接"}
            </Button>
          </>
        )}
      </ModalFooter>
    </Modal>
  );
}
