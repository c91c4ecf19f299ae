// Deleting a selection: the choice of scope, then the confirmation with its warning line.
import { Button, ConfirmDialog, Modal, ModalFooter } from "../../ui";
import { delete_confirmation, delete_dialog_text, type DeleteChoice } from "./selection-actions";

export interface DeleteSelectionDialogProps {
  count: number;
  choices: readonly DeleteChoice[];
  /** The scope chosen, once confirming. */
  confirming: DeleteChoice["scope"] | null;
  online: boolean;
  busy: boolean;
  onChoose: (scope: DeleteChoice["scope"]) => void;
  onConfirm: () => void;
  onClose: () => void;
}

export function DeleteSelectionDialog(p: DeleteSelectionDialogProps) {
  if (p.confirming) {
    const everyone_allowed = p.choices.some((c) => c.scope === "EVERYONE");
    const text = delete_confirmation(p.count, p.confirming, p.online, everyone_allowed);
    const refused = !p.online || (p.confirming === "EVERYONE" && !everyone_allowed);
    return (
      <ConfirmDialog
        title={text.title}
        description={text.body}
        tone="danger"
        confirmText="删除"
        cancelText="取消"
        busy={p.busy}
        error={text.warning}
        onConfirm={() => !refused && p.onConfirm()}
        onCancel={p.onClose}
      />
    );
  }
  const text = delete_dialog_text(p.count);
  return (
    <Modal title={text.title} description={text.body} className="delete-selection-dialog" onClose={p.onClose}>
      <ModalFooter>
        <Button variant="secondary" onClick={p.onClose}>
          取消
        </Button>
        {p.choices.map((c) => (
          <Button key={c.scope} variant="danger" onClick={() => p.onChoose(c.scope)}>
            {c.label}
          </Button>
        ))}
      </ModalFooter>
    </Modal>
  );
}
