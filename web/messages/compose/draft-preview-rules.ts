// What the composer's attachment preview shows of a draft file, by its type, name and size.

export const PREVIEW_MAX_BYTES = 20 * 1024 * 1024;
export const TEXT_PREVIEW_BYTES = 1024 * 1024;
export const PREVIEW_TOO_LARGE = "文件较大，暂不支持内置预览。";
export const PREVIEW_UNSUPPORTED = "此格式暂不支持内置预览。";
export const TEXT_TRUNCATED = "仅显示前 1 MB 内容";
export const PREVIEW_READING = "正在读取文件…";
export const PREVIEW_READ_FAILED = "无法读取文件，请关闭后重试";
export const MEDIA_FAILED = { image: "当前图片格式无法预览。", audio: "当前音频格式无法预览。", video: "当前视频格式无法预览。" } as const;

export type PreviewKind = "image" | "audio" | "video" | "pdf" | "text" | "file";

const TEXT_EXTENSIONS = [".txt", ".md", ".json", ".csv", ".log"];

export function preview_kind(name: string, type: string): PreviewKind {
  const mime = type.toLowerCase().split(";")[0]!.trim();
  const lower = name.toLowerCase();
  if (mime.startsWith("image/")) return "image";
  if (mime.startsWith("audio/")) return "audio";
  if (mime.startsWith("video/")) return "video";
  if (mime === "application/pdf" || lower.endsWith(".pdf")) return "pdf";
  if (mime.startsWith("text/") || TEXT_EXTENSIONS.some((ext) => lower.endsWith(ext))) return "text";
  return "file";
}

export type PreviewPlan =
  | { mode: "text"; bytes: number; truncated: boolean }
  | { mode: "media"; kind: "image" | "audio" | "video" }
  | { mode: "panel"; text: string };

/**
 * A PDF is shown as a plain file: the page's content policy allows no frame or embed for a blob:
 * document, so an embedded view could never load.
 */
export function preview_plan(kind: PreviewKind, size: number): PreviewPlan {
  if (kind === "text") return { mode: "text", bytes: Math.min(size, TEXT_PREVIEW_BYTES), truncated: size > TEXT_PREVIEW_BYTES };
  if (kind === "file" || kind === "pdf") return { mode: "panel", text: PREVIEW_UNSUPPORTED };
  if (size > PREVIEW_MAX_BYTES) return { mode: "panel", text: PREVIEW_TOO_LARGE };
  return { mode: "media", kind };
}
