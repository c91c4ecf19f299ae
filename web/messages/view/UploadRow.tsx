// A row for an upload that has no accepted message yet: a "mine" article with the own avatar,
// the retry button of a failed task, and one attachment per file in index order.
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { MessageAttachment } from "./MessageAttachment";
import type { UploadGroup } from "./message-rows";
import { attachment_placeholder } from "./upload-placeholder";

export interface UploadRowProps {
  upload: UploadGroup;
  ownAvatarId: number | null;
  onRetry?: (task_id: string) => void;
  onPause?: (task_id: string) => void;
  onResume?: (task_id: string) => void;
}

export function UploadRow({ upload, ownAvatarId, onRetry, onPause, onResume }: UploadRowProps) {
  // A task the upload flow marks `retryable: false` offers no retry.
  const failed = upload.tasks.find((t) => t.status === "失败" && t.retryable !== false);
  const retry_label = typeof failed?.retryLabel === "string" && failed.retryLabel ? failed.retryLabel : "";
  const error = typeof failed?.error === "string" && failed.error ? failed.error : "";
  return (
    <div className="message-row-frame">
      <article className="message-row is-own is-upload" data-motion-key={`upload:${upload.group}`}>
        <span className="message-avatar">{ownAvatarId === null ? null : <UserAvatarImage className="message-avatar-image" avatarId={ownAvatarId} alt="" />}</span>
        <div className="message-content">
          <div className="message-bubble-line">
            <div className="message-bubble">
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
            </div>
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
