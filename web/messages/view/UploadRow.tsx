// A row for an upload that has no accepted message yet: a "mine" article with the own avatar,
// the retry button of a failed task, and one attachment per file in index order. Its bubble
// opens the message menu as a message's does, for the task whose attachment was pressed (the
// first task from the keyboard).
import { useRef } from "react";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { MessageAttachment } from "./MessageAttachment";
import { MessageBubble, type MenuPoint } from "./MessageBubble";
import type { UploadGroup } from "./message-rows";
import { attachment_placeholder } from "./upload-placeholder";

export interface UploadRowProps {
  upload: UploadGroup;
  ownAvatarId: number | null;
  onRetry?: (task_id: string) => void;
  onPause?: (task_id: string) => void;
  onResume?: (task_id: string) => void;
  /** Opens the message menu with the task's entries. */
  onOpenMenu?: (task_id: string, point: MenuPoint) => void;
}

export function UploadRow({ upload, ownAvatarId, onRetry, onPause, onResume, onOpenMenu }: UploadRowProps) {
  // The attachment under the last press or right click, by its place in the bubble.
  const pressed = useRef(0);
  const note_target = (target: EventTarget | null, row: HTMLElement) => {
    const items = [...row.querySelectorAll(".message-attachment")];
    const at = items.findIndex((item) => item.contains(target as Node));
    pressed.current = at >= 0 ? at : 0;
  };
  // A task the upload flow marks `retryable: false` offers no retry.
  const failed = upload.tasks.find((t) => t.status === "失败" && t.retryable !== false);
  const retry_label = typeof failed?.retryLabel === "string" && failed.retryLabel ? failed.retryLabel : "";
  const error = typeof failed?.error === "string" && failed.error ? failed.error : "";
  return (
    <div className="message-row-frame">
      <article
        className="message-row is-own is-upload"
        data-motion-key={`upload:${upload.group}`}
        onContextMenuCapture={(e) => note_target(e.target, e.currentTarget)}
        onTouchStartCapture={(e) => note_target(e.target, e.currentTarget)}
        onKeyDownCapture={() => (pressed.current = 0)}
      >
        <span className="message-avatar">{ownAvatarId === null ? null : <UserAvatarImage className="message-avatar-image" avatarId={ownAvatarId} alt="" />}</span>
        <div className="message-content">
          <div className="message-bubble-line">
            <MessageBubble onOpenMenu={(point) => onOpenMenu?.(upload.tasks[pressed.current]?.id ?? upload.tasks[0]!.id, point)}>
              {upload.tasks.map((t) => (
                <MessageAttachment
                  key={t.id}
                  file={attachment_placeholder(t)}
                  record={t as never}
                  onRetry={onRetry && (() => onRetry(t.id))}
                  onPause={onPause && (() => onPause(t.id))}
                  onResume={onResume && (() => onResume(t.id))}
                />
              ))}
            </MessageBubble>
            {failed && onRetry && (
              <button type="button" className="message-retry" aria-label={retry_label || "发送失败，点击重试"} title={`${error || "发送失败"}，${retry_label || "点击重试"}`} onClick={() => onRetry(failed.id)}>
                !
              </button>
            )}
          </div>
        </div>
      </article>
    </div>
  );
}
