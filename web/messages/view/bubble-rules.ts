// Rules of the message bubble: the drawing of unfinished uploads, the press and menu timings,
// the avatar press's mention, composite image tiles and the quote highlight ring. No DOM here.

import type { TransferStatus } from "../../files/transfer-status";

// ---- unfinished uploads ----

export type UploadDrawState = "failed" | "paused" | "uploading" | "waiting";

export interface UploadDrawing {
  state: UploadDrawState;
  text: string;
  /** 0..1, or null when unknown. */
  share: number | null;
}

/** An attachment whose id is still empty, drawn from its transfer record or, without one, its placeholder `chunkCount`. */
export function upload_drawing(chunk_count: number, record: (Pick<TransferStatus, "status" | "transferred" | "size"> & { phase?: unknown }) | null): UploadDrawing {
  const share_of = (done: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, done / size)) : null);
  if (!record) {
    if (chunk_count === 1) return { state: "failed", text: "上传失败", share: null };
    const share = chunk_count >= 2 ? Math.min(1, Math.max(0, (chunk_count - 2) / 100)) : null;
    return { state: "uploading", text: "上传中", share };
  }
  const share = share_of(record.transferred, record.size);
  const phase = typeof record.phase === "string" && record.phase !== "" ? record.phase : "";
  // Texts by precedence: the failure, the record's phase, paused, uploading, waiting.
  if (record.status === "失败") return { state: "failed", text: "上传失败", share };
  const state: UploadDrawState = record.status === "已暂停" ? "paused" : "uploading";
  const fallback = state === "paused" ? "上传已暂停" : record.status === "上传中" ? "上传中" : "等待发送";
  return { state, text: phase || fallback, share };
}

// ---- presses and menus ----

export const LONG_PRESS_MS = 500;
export const PRESS_MOVE_PX = 10;
export const TOUCH_GUARD_MS = 1_500;

/** A 500 ms press that a move over 10 px, a release, a second finger, a scroll or a blur cancels. */
export class PressTracker {
  private start: { x: number; y: number; at: number } | null = null;
  fired = false;

  begin(x: number, y: number, at: number): void {
    this.start = { x, y, at };
    this.fired = false;
  }

  /** False (and cancelled) once the pointer moved more than 10 px. */
  move(x: number, y: number): boolean {
    if (!this.start) return false;
    if (Math.hypot(x - this.start.x, y - this.start.y) > PRESS_MOVE_PX) this.start = null;
    return this.start !== null;
  }

  cancel(): void {
    this.start = null;
  }

  get pending(): boolean {
    return this.start !== null;
  }

  /** The timer fired: true when the press still holds (it fires once). */
  fire(): boolean {
    if (!this.start) return false;
    this.start = null;
    this.fired = true;
    return true;
  }
}

/** The touch guards of the bubble: a context menu just after a touch is the touch's own, clicks after a long press are swallowed. */
export class MenuGuards {
  private last_touch = -Infinity;
  private last_long_press = -Infinity;

  touched(at: number): void {
    this.last_touch = at;
  }

  long_pressed(at: number): void {
    this.last_long_press = at;
  }

  /** Whether a context-menu event opens the menu; during a pending touch press a non-mouse one opens it at once. */
  context_menu_opens(at: number, pointer: "mouse" | "touch" | "pen" | "", press_pending: boolean): boolean {
    if (press_pending && pointer !== "mouse") return true;
    return at - this.last_touch >= TOUCH_GUARD_MS;
  }

  click_swallowed(at: number): boolean {
    return at - this.last_long_press < TOUCH_GUARD_MS;
  }
}

export interface AttachmentClickFacts {
  selecting: boolean;
  sent: boolean;
  voice: boolean;
  previewable: boolean;
  downloaded: boolean;
  loading: boolean;
  failed: boolean;
}

/** A click on an attachment opens the menu only for a sent, downloaded file that has no preview and is no voice message. */
export const attachment_click_opens_menu = (f: AttachmentClickFacts): boolean =>
  !f.selecting && f.sent && !f.voice && !f.previewable && f.downloaded && !f.loading && !f.failed;

// ---- the avatar press's mention ----

export const COMPOSER_MAX_CHARS = 16_384;

/** "@<name> " in place of the selection, with the caret after it; null when the text would grow past the limit. */
export function insert_mention(text: string, start: number, end: number, name: string, max = COMPOSER_MAX_CHARS): { text: string; caret: number } | null {
  const from = Math.max(0, Math.min(start, end, text.length));
  const to = Math.max(from, Math.min(Math.max(start, end), text.length));
  const mention = `@${name} `;
  const next = text.slice(0, from) + mention + text.slice(to);
  if (next.length > max) return null;
  return { text: next, caret: from + mention.length };
}

// ---- composite images ----

export const clamp_tile_ratio = (width: number, height: number): number => {
  const ratio = width > 0 && height > 0 ? width / height : 1;
  return Math.min(1.5, Math.max(0.8, ratio));
};

export const MEDIA_MAX_PX = 360;

/** A picture's size scaled down (never up) to fit a square of `max`, in whole pixels of at least 1. */
export function fit_media(width: number, height: number, max = MEDIA_MAX_PX): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) return { width: max, height: max };
  const scale = Math.min(1, max / width, max / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Corner radii (top-left, top-right, bottom-right, bottom-left) of a tile: rounded where it touches the bubble's edges within 1 px. */
export function tile_corners(tile: Box, bubble_inner: Box, radius: number): [number, number, number, number] {
  const r = Math.max(0, radius);
  const left = Math.abs(tile.left - bubble_inner.left) <= 1;
  const right = Math.abs(tile.right - bubble_inner.right) <= 1;
  const top = Math.abs(tile.top - bubble_inner.top) <= 1;
  const bottom = Math.abs(tile.bottom - bubble_inner.bottom) <= 1;
  return [top && left ? r : 0, top && right ? r : 0, bottom && right ? r : 0, bottom && left ? r : 0];
}

// ---- quote highlight ring ----

/** The ring's dash (min(18 %, 48 px) of its length) and one round's duration (length/400 s). */
export function highlight_ring(length: number): { dash: number; gap: number; seconds: number } {
  const dash = Math.min(length * 0.18, 48);
  return { dash, gap: Math.max(0, length - dash), seconds: length / 400 };
}
