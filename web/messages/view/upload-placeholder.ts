// The attachment an upload row draws for one outgoing task before the service holds the file, and
// what else of the task's record tells how to draw it: a voice message's length, the picture.
import type { UploadTask } from "./message-rows";
import type { AttachmentDescriptor } from "../model/records";

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** The length of a voice upload in ms; 0 for every other file. */
export const upload_voice_ms = (task: UploadTask): number => Math.max(0, num(task.voiceDurationMs));

/** The picked picture's own bytes (kept on this device), drawn as the upload's local preview. */
export const upload_picture = (task: UploadTask): Blob | null => (task.imageBlob instanceof Blob ? task.imageBlob : null);

/** A picture or video with its size: drawn as a picture when it has a preview. */
export const is_picture_upload = (file: Pick<AttachmentDescriptor, "mime" | "imageWidth" | "imageHeight">): boolean =>
  /^(image|video)\//.test(file.mime) && file.imageWidth > 0 && file.imageHeight > 0;

export function attachment_placeholder(task: UploadTask): AttachmentDescriptor {
  const image = task.image as { imagePreview?: unknown } | null | undefined;
  return {
    id: "",
    conversationId: task.conversationId,
    filename: task.filename,
    size: String(Math.max(0, Math.trunc(num(task.size)))),
    mime: typeof task.mime === "string" ? task.mime : "application/octet-stream",
    chunkSize: 0,
    chunkCount: 0,
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: upload_voice_ms(task),
    imageWidth: num(task.imageWidth),
    imageHeight: num(task.imageHeight),
    // The small preview that travels with the message; the view checks it before drawing it.
    imagePreview: typeof image?.imagePreview === "string" ? image.imagePreview : "",
    keyEnvelopes: [],
  };
}
