// Whether a file of a chat record can still be read, asked of the service every 15 s while the
// record is open. The reply's preview reaches an image source only as checked base64.
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import { safe_image_preview } from "../model/image-preview";
import type { AttachmentDescriptor } from "../model/records";

export const FILE_ACCESS_REFETCH_MS = 15_000;
const FILE_ACCESS_TIMEOUT_MS = 15_000;
export const FILE_CHECKING_TEXT = "正在检查文件状态…";
export const FILE_CHECK_FAILED_TEXT = "暂时无法检查文件状态";
export const FILE_DELETED_TEXT = "文件已被删除";

export interface FileAccess {
  accessible: boolean;
  /** Base64 JPEG text, only when it passed the check. */
  imagePreview?: string;
  imageWidth?: number;
  imageHeight?: number;
}


const dimension = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v > 0 && v <= 65_535;

export function parse_file_access(reply: unknown): FileAccess {
  const o = (typeof reply === "object" && reply !== null ? reply : {}) as Record<string, unknown>;
  if (typeof o.accessible !== "boolean") throw new Error(FILE_CHECK_FAILED_TEXT);
  const out: FileAccess = { accessible: o.accessible };
  if (o.accessible && safe_image_preview(o.imagePreview) !== null) {
    out.imagePreview = o.imagePreview as string;
    if (dimension(o.imageWidth) && dimension(o.imageHeight)) {
      out.imageWidth = o.imageWidth;
      out.imageHeight = o.imageHeight;
    }
  }
  return out;
}

/** Images and videos without an inline preview ask the service for one. */
export const needs_preview = (file: Pick<AttachmentDescriptor, "mime" | "imagePreview">): boolean =>
  (file.mime.startsWith("image/") || file.mime.startsWith("video/")) && safe_image_preview(file.imagePreview) === null;

/** The query of one file's access: per user, session, file and preview need; never fresh, refetched every 15 s. */
export function file_access_query(user_id: string, session_id: string, file: Pick<AttachmentDescriptor, "id" | "mime" | "imagePreview">) {
  const preview = needs_preview(file);
  return {
    queryKey: ["chat-record-file", user_id, session_id, file.id, preview] as const,
    queryFn: async ({ signal }: { signal: AbortSignal }): Promise<FileAccess> => {
      const timeout = with_timeout(FILE_ACCESS_TIMEOUT_MS, signal);
      try {
        const path = `/files/${encodeURIComponent(file.id)}/access${preview ? "?preview=1" : ""}`;
        return parse_file_access(await api_request(path, { signal: timeout.signal, expectedSessionId: session_id }));
      } finally {
        timeout.dispose();
      }
    },
    staleTime: 0,
    refetchInterval: FILE_ACCESS_REFETCH_MS,
    retry: false,
  } as const;
}

/** The descriptor drawn for the entry: the reply's checked preview and the entry's voice length merged in. */
export function record_file_descriptor(file: AttachmentDescriptor, access: FileAccess, voice_duration_ms?: number): AttachmentDescriptor {
  const out = { ...file };
  if (access.imagePreview !== undefined && safe_image_preview(file.imagePreview) === null) {
    out.imagePreview = access.imagePreview;
    if (access.imageWidth !== undefined && access.imageHeight !== undefined) {
      out.imageWidth = access.imageWidth;
      out.imageHeight = access.imageHeight;
    }
  }
  if (voice_duration_ms !== undefined && voice_duration_ms > 0 && !(file.voiceDurationMs > 0)) out.voiceDurationMs = voice_duration_ms;
  return out;
}
