// A hidden multiple-file input and the action that opens it. A busy token is held while the
// system's file dialog is open: released on a choice, on the dialog's cancel and on unmount.
import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { Paperclip } from "lucide-react";
import { use_busy_token } from "../../files/use-busy-token";
import { IconButton } from "../../ui";
import { error_text } from "../model/error-text";

export const FILE_PICK_FAILED = "无法添加文件，请重试";

export interface FilePickerButtonProps {
  onSelect: (files: File[]) => unknown;
  onError?: (text: string) => void;
  disabled?: boolean;
  accept?: string;
  /** Renders the trigger instead of the default button; receives the open action. */
  render?: (open: () => void) => ReactNode;
}

export function FilePickerButton({ onSelect, onError, disabled = false, accept, render }: FilePickerButtonProps) {
  const input = useRef<HTMLInputElement>(null);
  const release = useRef<(() => void) | null>(null);
  const acquire = use_busy_token();
  const latest = useRef({ onSelect, onError, disabled });
  latest.current = { onSelect, onError, disabled };

  const let_go = () => {
    release.current?.();
    release.current = null;
  };

  const open = useCallback(() => {
    if (latest.current.disabled || !input.current) return;
    let_go();
    release.current = acquire();
    input.current.click();
  }, [acquire]);

  // The input's cancel event (the dialog closed without a choice) is not a React event.
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.addEventListener("cancel", let_go);
    return () => {
      el.removeEventListener("cancel", let_go);
      let_go();
    };
  }, []);

  const chosen = () => {
    const el = input.current;
    const files = Array.from(el?.files ?? []);
    if (el) el.value = "";
    try {
      const result = files.length > 0 ? latest.current.onSelect(files) : undefined;
      if (result instanceof Promise) result.catch((error) => latest.current.onError?.(error_text(error, FILE_PICK_FAILED)));
    } catch (error) {
      latest.current.onError?.(error_text(error, FILE_PICK_FAILED));
    } finally {
      let_go();
    }
  };

  return (
    <span className="file-transfer">
      <input ref={input} type="file" multiple hidden tabIndex={-1} aria-hidden="true" accept={accept} onChange={chosen} />
      {render ? (
        render(open)
      ) : (
        <IconButton className="icon-button file-button" shape="circle" label="添加文件" title="添加 图片/音频/视频 或其他文件" disabled={disabled} onClick={open}>
          <Paperclip size={18} aria-hidden="true" />
        </IconButton>
      )}
    </span>
  );
}
