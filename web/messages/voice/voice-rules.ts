// Voice messages: the limits shared by the recorder, its encoder worker and the players, the
// seconds and width a bubble shows, and the players' and upload bubbles' labels.

export const VOICE_MIN_MS = 1000;
export const VOICE_MAX_MS = 60_000;
export const VOICE_MP3_SAMPLE_RATE = 24_000;
export const VOICE_MP3_KBPS = 32;
export const VOICE_MIN_INPUT_RATE = 8000;
export const VOICE_MAX_INPUT_RATE = 192_000;
export const VOICE_ENCODE_TIMEOUT_MS = 30_000;
export const VOICE_CANCEL_SWIPE_PX = 70;
export const VOICE_COUNTDOWN_FROM_MS = 50_000;

/** The whole seconds a voice message of `ms` shows: at most 60, never below 0. */
export function voice_seconds(ms: number): number {
  const clamped = Math.min(VOICE_MAX_MS, Math.max(0, Number.isFinite(ms) ? ms : 0));
  return Math.ceil(clamped / 1000);
}

/** The bubble's width in px: it grows with the length up to 260. */
export function voice_bubble_width(ms: number): number {
  return Math.min(260, 148 + voice_seconds(ms) * 2.6);
}

export const voice_seconds_text = (ms: number) => `${voice_seconds(ms)}″`;

/** A progress of 0–1 as a whole percent, clamped to 0–100. */
export function progress_percent(progress: number): number {
  if (!Number.isFinite(progress)) return 0;
  return Math.round(Math.min(1, Math.max(0, progress)) * 100);
}

export function is_valid_input_rate(rate: unknown): rate is number {
  return typeof rate === "number" && Number.isFinite(rate) && rate >= VOICE_MIN_INPUT_RATE && rate <= VOICE_MAX_INPUT_RATE;
}

/** The most samples a recording at `rate` keeps. */
export const max_samples = (rate: number) => Math.floor((rate * VOICE_MAX_MS) / 1000);

export type PlayerState = "idle" | "loading" | "playing" | "error";

export const PLAYBACK_FAILED = "播放失败，请点击重试";
export const FILE_EXPIRED = "文件已过期";
export const AUTOPLAY_REFUSED = "语音已准备好，请再次点击播放";
export const LOAD_FAILED = "语音加载或播放失败，请点击重试";

/** The text a failed read or play shows. */
export function player_failure_text(error: unknown, during_playback: boolean): string {
  if (during_playback) return PLAYBACK_FAILED;
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  if (message === FILE_EXPIRED) return FILE_EXPIRED;
  if (error instanceof Error && error.name === "NotAllowedError") return AUTOPLAY_REFUSED;
  if (typeof DOMException !== "undefined" && error instanceof DOMException && error.name === "NotAllowedError") return AUTOPLAY_REFUSED;
  return LOAD_FAILED;
}

export function player_label(state: PlayerState, ms: number, message: string): string {
  if (message) return message;
  const action = state === "playing" ? "停止播放" : state === "loading" ? "下载中，点击取消加载" : "播放";
  return `${action}语音，${voice_seconds(ms)}秒`;
}

export type UploadBubbleState = "error" | "paused" | "waiting" | "uploading";

export interface VoiceUploadTask {
  status: string;
  transferred: number;
  size: number;
  error?: string | null;
  retryLabel?: string | null;
  voiceDurationMs: number;
}

export function upload_bubble_state(status: string): UploadBubbleState {
  if (status === "失败") return "error";
  if (status === "已暂停") return "paused";
  if (status === "等待发送") return "waiting";
  return "uploading";
}

export const upload_progress = (task: Pick<VoiceUploadTask, "transferred" | "size">) =>
  task.size > 0 ? task.transferred / task.size : 0;

export function uploading_voice_label(task: VoiceUploadTask): string {
  const state = upload_bubble_state(task.status);
  const head =
    state === "error"
      ? `发送失败，${task.retryLabel || "点击重试"}`
      : state === "paused"
        ? "发送已暂停，点击继续"
        : state === "waiting"
          ? "等待发送"
          : "发送中";
  const percent = `，${progress_percent(upload_progress(task))}%`;
  const error = state === "error" && task.error ? `：${task.error}` : "";
  return head + percent + error;
}
