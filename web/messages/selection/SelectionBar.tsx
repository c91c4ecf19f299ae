// The bar that takes the composer's place in selection mode, with the running task's error under it.
import { Copy, Forward, Trash2, X } from "lucide-react";
import { Button } from "../../ui";
import { selection_bar_state } from "./selection-actions";

export interface SelectionBarProps {
  count: number;
  busy: boolean;
  online: boolean;
  /** The task's error; left out while the forward dialog shows it. */
  error: string | null;
  onForward: () => void;
  onCopy: () => void;
  onDelete: () => void;
  onCancel: () => void;
}

export function SelectionBar(p: SelectionBarProps) {
  const state = selection_bar_state(p.count, p.busy, p.online);
  return (
    <div className="selection-bar-frame">
      <div className="selection-bar" role="group" aria-label="多选操作">
        <span className="selection-bar-count">已选 {p.count} 条</span>
        <div className="selection-bar-actions">
          <Button variant="secondary" size="small" disabled={!state.forward} onClick={p.onForward}>
            <Forward size={16} aria-hidden="true" />
            转发
          </Button>
          <Button variant="secondary" size="small" disabled={!state.copy} onClick={p.onCopy}>
            <Copy size={16} aria-hidden="true" />
            复制
          </Button>
          <Button variant="danger" size="small" disabled={!state.delete} onClick={p.onDelete}>
            <Trash2 size={16} aria-hidden="true" />
            删除
          </Button>
          <Button variant="ghost" size="small" onClick={p.onCancel}>
            <X size={16} aria-hidden="true" />
            取消
          </Button>
        </div>
      </div>
      {p.error && (
        <p className="selection-bar-error" role="alert">
          {p.error}
        </p>
      )}
    </div>
  );
}
