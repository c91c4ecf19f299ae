import type { ReactNode } from "react";
import { CircleAlert, TriangleAlert } from "lucide-react";
import { Button } from "./Button";
import { Modal, ModalBody, ModalFooter } from "./Modal";
import { Notice } from "./Notice";

export type ConfirmDialogProps = {
  open?: boolean;
  title: string;
  description?: ReactNode;
  tone?: "info" | "danger";
  confirmText?: string;
  cancelText?: string;
  busy?: boolean;
  onConfirm: () => void;
  onCancel?: () => void;
  error?: ReactNode;
};

/**
 * A question with a confirm button and an optional cancel button. Dismissing it (Escape)
 * cancels; without a cancel handler it confirms, except a danger dialog, which must be
 * answered with its button.
 */
export function ConfirmDialog({
  open = true,
  title,
  description,
  tone = "info",
  confirmText = "知道了",
  cancelText,
  busy = false,
  onConfirm,
  onCancel,
  error,
}: ConfirmDialogProps) {
  const danger = tone === "danger";
  const dismiss = onCancel ?? (danger ? undefined : onConfirm);
  const has_error = error !== undefined && error !== null && error !== false && error !== "";
  return (
    <Modal
      open={open}
      title={title}
      description={description}
      tone={tone}
      icon={danger ? <TriangleAlert size={20} aria-hidden="true" /> : <CircleAlert size={20} aria-hidden="true" />}
      role={danger ? "alertdialog" : "dialog"}
      showClose={false}
      busy={busy}
      className="ui-confirm"
      onClose={dismiss}
    >
      {has_error && (
        <ModalBody>
          <Notice tone="danger">{error}</Notice>
        </ModalBody>
      )}
      <ModalFooter>
        {cancelText !== undefined && onCancel && (
          <Button variant="secondary" onClick={onCancel}>
            {cancelText}
          </Button>
        )}
        <Button variant={danger ? "danger" : "primary"} loading={busy} onClick={onConfirm}>
          {busy ? "处理中…" : confirmText}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
