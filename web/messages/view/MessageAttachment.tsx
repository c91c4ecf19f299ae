// One attachment of a message row. A finished one shows its name and size (the file card comes
// with the file-message view); an unfinished upload is drawn from its transfer record or, without
// one, its placeholder. Received previews are used only as base64 data addresses.
import type { TransferStatus } from "../../files/transfer-status";
import { fit_media, upload_drawing } from "./bubble-rules";
import { format_file_size } from "../../files/file-size";
import type { AttachmentDescriptor } from "../model/records";
import { safe_image_preview } from "./view-names";

export interface MessageAttachmentProps {
  file: AttachmentDescriptor;
  /** The transfer record of this device's upload, if any. */
  record?: (TransferStatus & { phase?: string; retryLabel?: string; error?: string }) | null;
  /** A local picture of the upload (an object address made on this device). */
  localPreview?: string;
  onRetry?: () => void;
  onPause?: () => void;
  onResume?: () => void;
}

function Preview({ file, src }: { file: AttachmentDescriptor; src: string }) {
  const size = fit_media(file.imageWidth, file.imageHeight);
  return <img className="message-attachment-preview" src={src} width={size.width} height={size.height} alt="" />;
}

const visual = (f: AttachmentDescriptor) => /^(image|video)\//.test(f.mime) && f.imageWidth > 0 && f.imageHeight > 0;

export function MessageAttachment({ file, record = null, localPreview, onRetry, onPause, onResume }: MessageAttachmentProps) {
  if (file.id !== "") {
    const preview = visual(file) ? safe_image_preview(file.imagePreview) : null;
    return (
      <div className="message-attachment" data-message-file={file.id}>
        {preview && <Preview file={file} src={preview} />}
        <span className="message-attachment-name">{file.filename}</span>
        <span className="message-attachment-size">{format_file_size(file.size)}</span>
      </div>
    );
  }
  const drawing = upload_drawing(file.chunkCount, record);
  const preview = visual(file) ? (localPreview ?? safe_image_preview(file.imagePreview)) : null;
  const percent = drawing.share === null ? null : Math.round(drawing.share * 100);
  const failed_text = record?.error || "上传失败";
  const state = (
    <>
      <span className="message-attachment-status">
        {drawing.state === "failed" ? failed_text : drawing.text}
        {percent !== null && drawing.state !== "failed" ? ` ${percent}%` : ""}
      </span>
      {percent !== null && drawing.state !== "failed" && (
        <span className="transfer-progress message-attachment-progress" aria-hidden="true">
          <span style={{ width: `${percent}%` }} />
        </span>
      )}
      {drawing.state === "failed" && onRetry && (
        <button type="button" className="message-transfer-indicator" onClick={onRetry}>
          {record?.retryLabel || "重试上传"}
        </button>
      )}
      {drawing.state === "paused" && onResume && (
        <button type="button" className="message-transfer-indicator" onClick={onResume}>
          继续上传
        </button>
      )}
      {drawing.state === "uploading" && !record?.phase && onPause && (
        <button type="button" className="message-transfer-indicator" onClick={onPause}>
          暂停上传
        </button>
      )}
    </>
  );
  // A picture lies under its progress overlay; other files show the state below the name.
  return (
    <div className="message-attachment is-uploading" data-upload-state={drawing.state}>
      {preview && <Preview file={file} src={preview} />}
      {preview ? <div className="message-attachment-overlay">{state}</div> : <span className="message-attachment-name">{file.filename}</span>}
      {!preview && state}
    </div>
  );
}
