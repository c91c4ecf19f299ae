import { useId, useState, type FormEvent } from "react";
import { Button, Field, Modal, ModalFooter, ModalForm, Notice, TextInput } from "../../ui";
import { check_display_name, error_for_label, NICKNAME_HINT } from "../names/name-rules";

export interface NameDialogProps {
  title: string;
  description?: string;
  initialName: string;
  /** Saves the cleaned name; a returned text is shown as the error. */
  onSave: (name: string) => Promise<string | void>;
  onClose: () => void;
  label?: string;
  allowEmpty?: boolean;
  /** The own account number, for the nickname rule's own-number exceptions. */
  selfProfileAccountNumber?: string;
}

/** A name under the nickname rule (nicknames, remarks, group nicknames). */
export function NameDialog({ title, description, initialName, onSave, onClose, label = "昵称", allowEmpty = false, selfProfileAccountNumber }: NameDialogProps) {
  const [name, set_name] = useState(initialName);
  const [error, set_error] = useState("");
  const [saving, set_saving] = useState(false);
  const [composing, set_composing] = useState(false);
  const form_id = `name-form-${useId().replace(/:/g, "")}`;
  const unchanged = name.trim() === initialName.trim();

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (saving || unchanged || composing) return;
    const check = check_display_name(name, { ownAccountNumber: selfProfileAccountNumber });
    const empty = allowEmpty && check.value === "";
    if (check.error && !empty) {
      set_error(error_for_label(check.error, label));
      return;
    }
    set_saving(true);
    set_error("");
    try {
      const refused = await onSave(check.value);
      if (typeof refused === "string" && refused !== "") set_error(refused);
      else onClose();
    } catch {
      set_error(`保存${label}失败，请稍后重试`);
    } finally {
      set_saving(false);
    }
  };

  return (
    <Modal title={title} description={description} size="narrow" busy={saving} onClose={onClose}>
      <ModalForm id={form_id} onSubmit={(event) => void submit(event)}>
        {error !== "" && <Notice tone="danger">{error}</Notice>}
        <Field label={label}>
          <TextInput
            name="name"
            value={name}
            placeholder={NICKNAME_HINT}
            autoComplete="off"
            autoFocus
            onChange={(event) => set_name(event.target.value)}
            onCompositionStart={() => set_composing(true)}
            onCompositionEnd={() => set_composing(false)}
          />
        </Field>
      </ModalForm>
      <ModalFooter>
        <Button variant="secondary" onClick={onClose}>
          取消
        </Button>
        <Button type="submit" form={form_id} disabled={unchanged || composing} loading={saving}>
          {saving ? "保存中…" : "保存"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
