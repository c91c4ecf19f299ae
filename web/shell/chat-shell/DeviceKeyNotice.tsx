// The notice of a keyring that cannot read this device's key, with the way out when it never
// will again (a reset keyring): after a confirmation the old key is set aside, never deleted,
// and a new one is made and registered. Cancelling changes nothing.
import { useState } from "react";
import { CircleAlert } from "lucide-react";
import { Button } from "../../ui/Button";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { Modal, ModalFooter } from "../../ui/Modal";

export const DEVICE_KEY_RENEW_TEXT = "生成新的设备密钥…";
export const DEVICE_KEY_CONFIRM_TITLE = "为本机生成新的设备密钥？";
export const DEVICE_KEY_CONFIRM_TEXT =
  "仅在系统钥匙环已被重置、旧的设备密钥再也无法读取时使用。旧密钥文件会改名保留在本机数据文件夹中，不会删除；本机将生成并登记新的设备密钥，之前发给本机旧密钥的文件将无法在本机打开。";
export const DEVICE_KEY_CONFIRM = "生成新密钥";

export interface DeviceKeyNoticeProps {
  /** The notice's text (the keyring's). */
  text: string;
  onClose: () => void;
  /** Sets the old key aside and runs the key work again; rejects with the shell's text when the key stays. */
  onRenew: () => Promise<void>;
}

function failure_text(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  return typeof error === "string" && error ? error : "设备密钥未能更换";
}

export function DeviceKeyNotice({ text, onClose, onRenew }: DeviceKeyNoticeProps) {
  const [confirming, set_confirming] = useState(false);
  const [busy, set_busy] = useState(false);
  const [error, set_error] = useState("");

  if (!confirming) {
    // Dismissing the notice (Escape) only closes it; the way out is its own button.
    return (
      <Modal
        open
        title="提示"
        description={text}
        tone="info"
        icon={<CircleAlert size={20} aria-hidden="true" />}
        showClose={false}
        className="ui-confirm"
        onClose={onClose}
      >
        <ModalFooter>
          <Button variant="secondary" onClick={() => set_confirming(true)}>
            {DEVICE_KEY_RENEW_TEXT}
          </Button>
          <Button variant="primary" onClick={onClose}>
            知道了
          </Button>
        </ModalFooter>
      </Modal>
    );
  }
  const confirm = () => {
    if (busy) return;
    set_busy(true);
    set_error("");
    // Done: the notice of the new pass (if any) replaces this one; the same text again shows the notice.
    onRenew().then(
      () => {
        set_busy(false);
        set_confirming(false);
      },
      (reason: unknown) => {
        set_busy(false);
        set_error(failure_text(reason));
      },
    );
  };
  return (
    <ConfirmDialog
      open
      tone="danger"
      title={DEVICE_KEY_CONFIRM_TITLE}
      description={DEVICE_KEY_CONFIRM_TEXT}
      confirmText={DEVICE_KEY_CONFIRM}
      cancelText="取消"
      busy={busy}
      error={error}
      onConfirm={confirm}
      onCancel={() => {
        if (busy) return;
        set_error("");
        set_confirming(false);
      }}
    />
  );
}
