// A row for an upload that has no accepted message yet: a "mine" article with the own avatar,
// the retry button of a failed task, and one item per file in index order, drawn by kind: the
// uploading voice bubble, the picture under its progress overlay, or the file's upload card. Its
// bubble opens the message menu as a message's does, for the task whose item was pressed (the
// first task from the keyboard).
import { useEffect, useRef, useState } from "react";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { FileCard } from "../file-message/FileCard";
import { UploadingVoiceBubble } from "../voice/UploadingVoiceBubble";
import { upload_drawing } from "./bubble-rules";
import { MessageAttachment } from "./MessageAttachment";
import { MessageBubble, type MenuPoint } from "./MessageBubble";
import type { UploadGroup, UploadTask } from "./message-rows";
import { attachment_placeholder, is_picture_upload, upload_picture, upload_voice_ms } from "./upload-placeholder";
import { safe_image_preview } from "./view-names";

/** The items of the bubble, one per task in order. */
const ITEMS = ".message-attachment, .file-card-slot, .file-voice";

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
    const items = [...row.querySelectorAll(ITEMS)];
    const at = items.findIndex((item) => item.contains(target as Node));
    pressed.current = at >= 0 ? at : 0;
  };
  // A task the upload flow marks `retryable: false` offers no retry.
  const failed = upload.tasks.find((t) => t.status === "失败" && t.retryable !== false);
  const retry_label = typeof failed?.retryLabel === "string" && failed.retryLabel ? failed.retryLabel : "";
  const error = typeof failed?.error === "string" && failed.error ? failed.error : "";
  // A lone picture with a preview fills its bubble, as a sent one does.
  const only = upload.tasks.length === 1 ? upload.tasks[0]! : null;
  const placeholder = only && upload_voice_ms(only) === 0 ? attachment_placeholder(only) : null;
  const image_message = placeholder !== null && is_picture_upload(placeholder) && (upload_picture(only!) !== null || safe_image_preview(placeholder.imagePreview) !== null);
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
        <div className="message-content" data-image-message={image_message ? "" : undefined}>
          <div className="message-bubble-line">
            <MessageBubble onOpenMenu={(point) => onOpenMenu?.(upload.tasks[pressed.current]?.id ?? upload.tasks[0]!.id, point)}>
              {upload.tasks.map((t) => (
                <UploadItem
                  key={t.id}
                  task={t}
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

interface UploadItemProps {
  task: UploadTask;
  onRetry?: () => void;
  onPause?: () => void;
  onResume?: () => void;
}

/** An object address of the blob for as long as the blob is the same; revoked after. */
function use_object_url(blob: Blob | null): string | null {
  const [url, set_url] = useState<string | null>(null);
  useEffect(() => {
    if (!blob) return set_url(null);
    const made = URL.createObjectURL(blob);
    set_url(made);
    return () => URL.revokeObjectURL(made);
  }, [blob]);
  return url;
}

const text_of = (v: unknown): string => (typeof v === "string" ? v : "");

function UploadItem({ task, onRetry, onPause, onResume }: UploadItemProps) {
  const file = attachment_placeholder(task);
  const voice_ms = upload_voice_ms(task);
  const picture = use_object_url(voice_ms > 0 ? null : upload_picture(task));
  const drawing = upload_drawing(file.chunkCount, task);
  const retry_label = text_of(task.retryLabel);
  const error = text_of(task.error);
  // A task the upload flow marks `retryable: false` offers no retry.
  const retry = task.retryable === false ? undefined : onRetry;
  if (voice_ms > 0) {
    return (
      <div className="file-voice" data-upload-state={drawing.state}>
        <UploadingVoiceBubble
          task={{ status: task.status, transferred: num(task.transferred), size: num(task.size), error, retryLabel: retry_label, voiceDurationMs: voice_ms }}
          retry={() => retry?.()}
          resume={() => onResume?.()}
        />
      </div>
    );
  }
  if (is_picture_upload(file)) {
    return <MessageAttachment file={file} record={task as never} localPreview={picture ?? undefined} onRetry={retry} onPause={onPause} onResume={onResume} />;
  }
  const failed = drawing.state === "failed";
  const paused = drawing.state === "paused";
  const percent = drawing.share === null ? null : Math.round(drawing.share * 100);
  const offered = failed ? retry !== undefined : paused ? onResume !== undefined : onPause !== undefined && text_of(task.phase) === "";
  return (
    <div className="file-card-slot" data-upload-state={drawing.state}>
      <FileCard
        file={file}
        state={{
          own: true,
          upload: { offered },
          loading: !failed && !paused,
          failed,
          paused,
          local: false,
          downloaded: false,
          expired: false,
          progress: drawing.share ?? 0,
          error: failed ? error : "",
          status: failed ? drawing.text : `${drawing.text}${percent === null ? "" : ` ${percent}%`}`,
          retryLabel: retry_label || "重试上传",
        }}
        onOpen={() => {}}
        onPause={() => onPause?.()}
        onResume={() => (failed ? retry : onResume)?.()}
      />
    </div>
  );
}

const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
