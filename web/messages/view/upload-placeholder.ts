// The attachment an upload row draws for one outgoing task before the service holds the file.
import type { UploadTask } from "./message-rows";
import type { AttachmentDescriptor } from "../model/records";

export function attachment_placeholder(task: UploadTask): AttachmentDescriptor {
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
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
    voiceDurationMs: 0,
    imageWidth: num(task.imageWidth),
    imageHeight: num(task.imageHeight),
    imagePreview: "",
    keyEnvelopes: [],
  };
}
