// The draft's transient notice above the composer: fades in on the next frame, goes after 5 s
// (unless a newer notice came) or with its close button, and keeps its text while fading out.
import { useEffect, useRef, useState } from "react";
import { CircleAlert, Info, X } from "lucide-react";
import { IconButton } from "../../ui";
import type { NoticeKind } from "./draft-store";

export const NOTICE_SHOW_MS = 5_000;
export const NOTICE_FADE_MS = 180;

export interface ComposerNoticeProps {
  notice: string;
  kind: NoticeKind;
  version: number;
  onDismiss: (version: number) => void;
  /** Selection mode hides it. */
  hidden?: boolean;
  /** Sits beside the back-to-latest button. */
  besideLatest?: boolean;
}

interface Shown {
  text: string;
  kind: NoticeKind;
  version: number;
}

export function ComposerNotice({ notice, kind, version, onDismiss, hidden = false, besideLatest = false }: ComposerNoticeProps) {
  const [shown, set_shown] = useState<Shown | null>(notice ? { text: notice, kind, version } : null);
  const [visible, set_visible] = useState(false);
  const dismiss = useRef(onDismiss);
  dismiss.current = onDismiss;

  // A new notice: shown at once, faded in on the next frame, dismissed after 5 s.
  useEffect(() => {
    if (notice === "") return;
    set_shown({ text: notice, kind, version });
    set_visible(false);
    const frame = requestAnimationFrame(() => set_visible(true));
    const timer = setTimeout(() => dismiss.current(version), NOTICE_SHOW_MS);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [notice, kind, version]);

  // A cleared notice keeps its text while it fades out.
  useEffect(() => {
    if (notice !== "") return;
    set_visible(false);
    const timer = setTimeout(() => set_shown(null), NOTICE_FADE_MS);
    return () => clearTimeout(timer);
  }, [notice]);

  if (!shown || hidden) return null;
  const error = shown.kind === "error";
  return (
    <div
      className="composer-notice"
      data-kind={shown.kind}
      data-visible={visible ? "true" : "false"}
      data-beside-latest={besideLatest ? "true" : undefined}
      role={error ? "alert" : "status"}
    >
      {error ? <CircleAlert size={16} aria-hidden="true" /> : <Info size={16} aria-hidden="true" />}
      <span className="composer-notice-text">{shown.text}</span>
      <IconButton label="关闭提示" className="composer-notice-close" onClick={() => dismiss.current(shown.version)}>
        <X size={14} aria-hidden="true" />
      </IconButton>
    </div>
  );
}
