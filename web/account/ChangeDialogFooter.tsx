import { BusyContext, Button, ModalFooter } from "../ui";

export interface ChangeDialogFooterProps {
  /** The form the confirm button submits. */
  formId: string;
  /** The change is being sent. */
  busy: boolean;
  /** The form cannot be sent yet. */
  disabled?: boolean;
  /** "取消" stays usable while the change is sent (closing does not stop it). */
  cancelWhileBusy?: boolean;
  onCancel: () => void;
}

/** The account dialogs' footer: "取消" and "确认修改", which reads "修改中…" while the change is sent. */
export function ChangeDialogFooter({ formId, busy, disabled = false, cancelWhileBusy = false, onCancel }: ChangeDialogFooterProps) {
  const cancel = (
    <Button variant="secondary" onClick={onCancel}>
      取消
    </Button>
  );
  return (
    <ModalFooter>
      {cancelWhileBusy ? <BusyContext.Provider value={false}>{cancel}</BusyContext.Provider> : cancel}
      <Button type="submit" form={formId} loading={busy} disabled={disabled}>
        {busy ? "修改中…" : "确认修改"}
      </Button>
    </ModalFooter>
  );
}
