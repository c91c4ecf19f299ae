// The pure rules of a file message: which attachments show as pictures and at what size, the
// received blurred preview, the card's texts and button, the picture frame's overlay, the ring.
import { file_kind, received_media_kind, PREVIEW_SIZE_LIMIT, type FileKind } from "../../files/file-kinds";
import { format_file_size } from "../../files/file-size";
import { truncate_middle } from "../model/format";
import { preview_jpeg_url } from "../../files/image-header";

export { PREVIEW_MAX_CHARS } from "../../files/image-header";

export const FRAME_MAX_PX = 360;
export const FRAME_MIN_PX = 52;
export const MAX_PICTURE_SIDE = 65_535;
export const VIDEO_DEFAULT = { width: 320, height: 180 } as const;
export const EXPIRED_TEXT = "文件已过期";
export const OPERATION_FAILED_TEXT = "操作失败";

export interface FileFacts {
  filename: string;
  mime: string;
  /** Decimal text or a number. */
  size: string | number;
  imageWidth?: number;
  imageHeight?: number;
  imagePreview?: string;
  voiceDurationMs?: number;
}

export const size_of = (file: Pick<FileFacts, "size">): number => {
  const n = typeof file.size === "number" ? file.size : Number(file.size);
  return Number.isFinite(n) && n >= 0 ? n : 0;
};

/** The media kind the sender's type and the name agree on, or null for other files. */
export function media_kind(file: FileFacts): "image" | "audio" | "video" | null {
  return received_media_kind(file);
}

/** Media up to 100 MiB: shown inline, opened in the preview dialog. */
export const is_previewable_file = (file: FileFacts): boolean => media_kind(file) !== null && size_of(file) <= PREVIEW_SIZE_LIMIT;

export const is_voice = (file: FileFacts): boolean => (file.voiceDurationMs ?? 0) > 0 && media_kind(file) === "audio";

/** The received blurred preview as a JPEG data address (the inline preview rule), else none. */
export const preview_data_url = (text: unknown): string | null => preview_jpeg_url(text);

export interface PictureGeometry {
  kind: "image" | "video";
  /** The frame's width in CSS pixels. */
  width: number;
  /** Width ÷ height. */
  aspect: number;
  /** The blurred placeholder, when the descriptor carries a valid one. */
  preview: string | null;
}

const valid_side = (n: unknown): n is number => typeof n === "number" && Number.isInteger(n) && n > 0 && n <= MAX_PICTURE_SIDE;

/**
 * The frame of an image or video of at most 100 MiB: 52 to 360 px wide, never wider than the
 * picture, at its aspect ratio. Images without usable sizes are no picture (they show as a card);
 * videos without them use 320 × 180 and no preview.
 */
export function picture_geometry(file: FileFacts): PictureGeometry | null {
  const kind = media_kind(file);
  if ((kind !== "image" && kind !== "video") || size_of(file) > PREVIEW_SIZE_LIMIT) return null;
  const { imageWidth: w, imageHeight: h } = file;
  if (!valid_side(w) || !valid_side(h)) {
    if (kind === "image") return null;
    return { kind, width: VIDEO_DEFAULT.width, aspect: VIDEO_DEFAULT.width / VIDEO_DEFAULT.height, preview: null };
  }
  const width = Math.max(FRAME_MIN_PX, Math.min(FRAME_MAX_PX, (FRAME_MAX_PX * w) / h, w));
  return { kind, width: Math.round(width * 100) / 100, aspect: w / h, preview: preview_data_url(file.imagePreview) };
}

/** What the card's state flags are; exactly one of active, paused and failed at a time. */
export interface CardState {
  own: boolean;
  loading: boolean;
  failed: boolean;
  paused: boolean;
  local: boolean;
  downloaded: boolean;
  expired: boolean;
  /** 0–1. */
  progress: number;
  /** The error text of the last operation (already a user text). */
  error: string;
  /** A status text the caller gives (an upload's), shown as it is. */
  status?: string;
  retryLabel?: string;
  /**
   * The card of an upload from this device: the direction is "上传" throughout, and the button
   * shows only when the state's action (retry, resume or pause) is offered.
   */
  upload?: { offered: boolean };
}

export type CardAction = "resume" | "pause" | "open" | "none";

export interface CardView {
  kind: FileKind;
  name: string;
  direction: "上传" | "下载";
  status: string;
  detail: string;
  action: CardAction;
  label: string;
}

export function file_card_view(file: FileFacts, s: CardState): CardView {
  const direction = s.upload || (s.own && !s.loading && !s.failed && !s.local && !s.downloaded) ? "上传" : "下载";
  const percent = Math.round(Math.max(0, Math.min(1, s.progress)) * 100);
  const active = s.loading && !s.paused && !s.failed;
  let status: string;
  if (s.status !== undefined) status = s.status;
  else if (s.expired || s.error === EXPIRED_TEXT) status = EXPIRED_TEXT;
  else if (s.failed) status = `${direction}失败`;
  else if (s.paused) status = `${direction}已暂停 ${percent}%`;
  else if (active) status = `${direction}中 ${percent}%`;
  else if (s.error) status = OPERATION_FAILED_TEXT;
  else if (s.downloaded || s.local || direction === "上传") status = direction === "上传" ? "已发送" : "已下载";
  else status = "未下载";
  const size = format_file_size(size_of(file));
  const moving = !s.expired && (active || s.paused || s.failed);
  let action: CardAction;
  let label: string;
  if (s.expired) {
    action = "none";
    label = EXPIRED_TEXT;
  } else if (s.failed || s.paused) {
    action = "resume";
    label = s.failed ? (s.retryLabel ?? `重试${direction}`) : `继续${direction}`;
  } else if (active) {
    action = "pause";
    label = `暂停${direction}`;
  } else {
    action = "open";
    label = s.own ? "打开文件" : "点击保存文件";
  }
  if (s.upload && (action === "open" || !s.upload.offered)) {
    action = "none";
    label = "";
  }
  return {
    kind: file_kind(file.filename),
    name: truncate_middle(file.filename, 40),
    direction,
    status,
    detail: moving ? `${status} · ${size}` : `${size} · ${status}`,
    action,
    label,
  };
}

export interface FrameState {
  expired: boolean;
  paused: boolean;
  loading: boolean;
  failed: boolean;
  /** The picture or video is at hand (loaded, or for videos a local copy). */
  ready: boolean;
  local: boolean;
  progress: number;
  phase: string;
  error: string;
}

export interface FrameOverlay {
  /** What the overlay button says (its accessible name). */
  label: string;
  /** The line under it: a percent, an error, or none. */
  note: string;
  icon: "expired" | "resume" | "pause" | "retry" | "download" | "play" | "none";
  action: "resume" | "pause" | "retry" | "load" | "open" | "none";
}

/** The overlay of a picture frame; none once an image is shown and nothing runs. */
export function frame_overlay(kind: "image" | "video", filename: string, s: FrameState): FrameOverlay | null {
  const percent = `${Math.round(Math.max(0, Math.min(1, s.progress)) * 100)}%`;
  if (s.expired) return { label: EXPIRED_TEXT, note: "", icon: "expired", action: "none" };
  if (s.paused) return { label: kind === "image" ? "继续下载" : "继续下载并播放", note: percent, icon: "resume", action: "resume" };
  if (kind === "video") {
    if (s.loading) return { label: `正在下载视频：${filename}`, note: percent, icon: "pause", action: "pause" };
    if (s.failed) return { label: `下载视频：${filename}`, note: s.error || "下载失败，请重试", icon: "retry", action: "retry" };
    if (s.ready || s.local) return { label: `播放视频：${filename}`, note: "", icon: "play", action: "open" };
    return { label: `下载视频：${filename}`, note: "", icon: "download", action: "load" };
  }
  if (s.loading) return { label: "暂停下载", note: `${s.phase || "下载中"} ${percent}`, icon: "pause", action: "pause" };
  if (s.failed) return { label: "重试下载", note: s.error || "下载失败", icon: "retry", action: "retry" };
  if (s.ready) return null;
  return { label: "下载图片", note: "", icon: "download", action: "load" };
}

/** The drawn share of the progress ring out of 100; without a percent 26 and indeterminate. */
export function ring_share(percent: number | null): { drawn: number; indeterminate: boolean } {
  if (percent === null || !Number.isFinite(percent)) return { drawn: 26, indeterminate: true };
  return { drawn: Math.max(0, Math.min(100, percent)), indeterminate: false };
}

/** The auto-load margin around the scroll container: 300 px for images, 100 px for videos. */
export const auto_load_margin = (kind: "image" | "video"): number => (kind === "image" ? 300 : 100);

/** Images of at most 100 MiB load as soon as they come near. */
export const auto_loads = (file: FileFacts): boolean => media_kind(file) === "image" && size_of(file) <= PREVIEW_SIZE_LIMIT;
