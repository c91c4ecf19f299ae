// "选择转发对象": the picker over contacts and conversations, the record's limits and the send.
// The client message ids live as long as the dialog, so a retry to the same target with the
// same record is the same message at the service.
import { useMemo, useRef, useState } from "react";
import { Button, Modal, ModalBody, ModalFooter, Notice } from "../../ui";
import { forward_limit_text, ForwardClientIds, type ForwardRecipient, type ForwardRecord } from "./forward-rules";
import { ForwardRecipientPicker } from "./ForwardRecipientPicker";
import { OFFLINE_TEXT } from "./selection-actions";

export type ContactsState = { status: "loading" } | { status: "error"; retry: () => void } | { status: "ready" };

export interface ForwardDialogProps {
  count: number;
  record: ForwardRecord;
  recipients: readonly ForwardRecipient[];
  recentKeys: readonly string[];
  contacts: ContactsState;
  online: boolean;
  busy: boolean;
  error: string | null;
  onSend: (recipient: ForwardRecipient, ids: ForwardClientIds) => void;
  onClose: () => void;
}

export function ForwardDialog(p: ForwardDialogProps) {
  const [selected, set_selected] = useState<string | null>(null);
  const ids = useRef<ForwardClientIds | null>(null);
  ids.current ??= new ForwardClientIds();
  const limit = forward_limit_text(p.record);
  const recipient = useMemo(() => p.recipients.find((r) => r.key === selected) ?? null, [p.recipients, selected]);
  const can_send = recipient !== null && p.online && p.record.text !== "" && limit === null && !p.busy;
  const status = !p.online ? OFFLINE_TEXT : p.error;
  return (
    <Modal title="选择转发对象" size="wide" mobile="fullscreen" busy={p.busy} className="forward-dialog" onClose={p.busy ? undefined : p.onClose}>
      <ModalBody className="forward-dialog-body">
        {limit && <Notice tone="danger">{limit}</Notice>}
        {p.contacts.status === "loading" && <p className="forward-contacts-status">正在加载联系人…</p>}
        {p.contacts.status === "error" && p.online && (
          <Button variant="secondary" size="small" className="forward-contacts-retry" onClick={p.contacts.retry}>
            联系人加载失败，点击重试
          </Button>
        )}
        <ForwardRecipientPicker items={p.recipients} recentKeys={p.recentKeys} selectedKey={selected} busy={p.busy} onSelect={set_selected} />
      </ModalBody>
      <ModalFooter align="between" className="forward-dialog-footer">
        <span className={status ? "forward-dialog-status is-error" : "forward-dialog-status"} role={status ? "alert" : undefined}>
          {status ?? `共 ${p.count} 条消息`}
        </span>
        <span className="forward-dialog-actions">
          <Button variant="secondary" disabled={p.busy} onClick={p.onClose}>
            取消
          </Button>
          <Button loading={p.busy} disabled={!can_send} onClick={() => recipient && p.onSend(recipient, ids.current!)}>
            发送聊天记录
          </Button>
        </span>
      </ModalFooter>
    </Modal>
  );
}
