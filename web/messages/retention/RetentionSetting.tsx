import { useEffect, useRef, useState } from "react";
import { Button, ConfirmDialog, Modal, ModalBody, Notice, StepSlider } from "../../ui";
import { api_request } from "../../service/client/api";
import {
  APPLY_FAILED,
  DEFAULT_POSITION,
  HELP_TEXT,
  LOAD_FAILED,
  RETENTION_CHOICES,
  SAVE_FAILED,
  SHEET_TITLE,
  applied_text,
  apply_question,
  position_of,
  retention_path,
  save_question,
  type RetentionKind,
} from "./retention-rules";

export interface RetentionSettingProps {
  kind: RetentionKind;
  /** The contact's user id ("CONTACT") or the group's conversation id ("GROUP"). */
  targetId: string;
  /** "自动删除与该联系人的记录", "自动删除该群的聊天记录" … */
  title: string;
  /** The service call (the session's API by default). */
  request?: (path: string, call: { method?: string; body?: unknown; signal?: AbortSignal }) => Promise<unknown>;
  /** After "确认设置" stored the choice, or found it stored already: the sheet around it closes. */
  onSaved?: () => void;
}

type Confirm = "save" | "apply" | null;

const SLIDER_LABELS = RETENTION_CHOICES.map((choice) => choice.sliderLabel);

/** The retention slider of one contact or group: load, choose, save, apply to the history. */
export function RetentionSetting({ kind, targetId, title, request = api_request, onSaved }: RetentionSettingProps) {
  const [position, set_position] = useState(DEFAULT_POSITION);
  const [saved, set_saved] = useState<number | null>(null);
  const [loaded, set_loaded] = useState(false);
  const [load_error, set_load_error] = useState("");
  const [confirm, set_confirm] = useState<Confirm>(null);
  const [saving, set_saving] = useState(false);
  const [applying, set_applying] = useState(false);
  const [error, set_error] = useState("");
  const [result, set_result] = useState("");
  // One save and one apply at a time, whatever the renders in between.
  const save_running = useRef(false);
  const apply_running = useRef(false);
  const path = retention_path(kind, targetId);

  useEffect(() => {
    const controller = new AbortController();
    set_position(DEFAULT_POSITION);
    set_saved(null);
    set_loaded(false);
    set_load_error("");
    set_result("");
    request(path, { signal: controller.signal }).then(
      (reply) => {
        if (controller.signal.aborted) return;
        const { position: at, saved: known } = position_of((reply as { retention?: unknown } | null)?.retention);
        set_position(at);
        set_saved(known);
        set_loaded(true);
      },
      () => {
        if (!controller.signal.aborted) set_load_error(LOAD_FAILED);
      },
    );
    return () => controller.abort(new DOMException("已关闭", "AbortError"));
    // A new request function alone does not load again.
  }, [path]);

  const busy = saving || applying;
  const disabled = !loaded || busy;
  const choice = RETENTION_CHOICES[position]!;
  const saved_choice = saved === null ? null : RETENTION_CHOICES[saved]!;
  const can_apply = loaded && !busy && saved !== null && position === saved;

  const close_confirm = () => {
    set_confirm(null);
    set_error("");
  };

  const save = async () => {
    if (save_running.current) return;
    if (saved !== null && position === saved) {
      close_confirm();
      onSaved?.();
      return;
    }
    save_running.current = true;
    set_saving(true);
    set_error("");
    try {
      await request(path, { method: "PUT", body: { retention: choice.value } });
      set_saved(position);
      set_result("");
      close_confirm();
      onSaved?.();
    } catch {
      set_error(SAVE_FAILED);
    } finally {
      save_running.current = false;
      set_saving(false);
    }
  };

  const apply = async () => {
    if (apply_running.current || saved_choice === null) return;
    apply_running.current = true;
    set_applying(true);
    set_error("");
    try {
      const reply = await request(`${path}/history`, { method: "POST", body: { retention: saved_choice.value } });
      const count = Number((reply as { appliedCount?: unknown } | null)?.appliedCount ?? 0);
      set_result(applied_text(Number.isFinite(count) ? count : 0));
      close_confirm();
    } catch {
      set_error(APPLY_FAILED);
    } finally {
      apply_running.current = false;
      set_applying(false);
    }
  };

  return (
    <div className="auto-delete-setting" data-loaded={loaded ? "true" : undefined}>
      <h3 className="auto-delete-title">{title}</h3>
      <StepSlider
        className="auto-delete-slider"
        value={position}
        labels={SLIDER_LABELS}
        label={`多久以后${title}`}
        valueText={choice.confirmLabel}
        disabled={disabled}
        onChange={(step) => {
          set_position(step);
          set_result("");
        }}
      />
      <p className="auto-delete-help">{HELP_TEXT}</p>
      {load_error !== "" && <Notice tone="danger">{load_error}</Notice>}
      {result !== "" && (
        <p className="auto-delete-result" role="status">
          {result}
        </p>
      )}
      <div className="auto-delete-actions">
        <Button variant="secondary" disabled={!can_apply} onClick={() => open_confirm("apply")}>
          应用到历史记录
        </Button>
        <Button disabled={disabled} onClick={() => open_confirm("save")}>
          确定
        </Button>
      </div>
      <ConfirmDialog
        open={confirm === "save"}
        title="确认自动删除设置"
        description={save_question(choice.confirmLabel)}
        confirmText="确认设置"
        cancelText="取消"
        busy={saving}
        error={confirm === "save" ? error : ""}
        onConfirm={() => void save()}
        onCancel={close_confirm}
      />
      <ConfirmDialog
        open={confirm === "apply"}
        title="应用到历史记录？"
        tone="danger"
        description={saved_choice ? apply_question(saved_choice.confirmLabel) : ""}
        confirmText="确认应用"
        cancelText="取消"
        busy={applying}
        error={confirm === "apply" ? error : ""}
        onConfirm={() => void apply()}
        onCancel={close_confirm}
      />
    </div>
  );

  function open_confirm(next: Exclude<Confirm, null>) {
    set_error("");
    set_confirm(next);
  }
}

export interface RetentionSheetProps extends Omit<RetentionSettingProps, "onSaved"> {
  open: boolean;
  onClose: () => void;
}

/**
 * The sheet "自动删除记录" holding the setting; a confirmed choice closes it, and closing it
 * unmounts the setting and aborts its load.
 */
export function RetentionSheet({ open, onClose, ...setting }: RetentionSheetProps) {
  return (
    <Modal open={open} title={SHEET_TITLE} mobile="sheet" size="narrow" className="auto-delete-sheet" onClose={onClose}>
      <ModalBody>{open && <RetentionSetting {...setting} onSaved={onClose} />}</ModalBody>
    </Modal>
  );
}
