// The texts a failed recording shows.

export const NEEDS_SECURE_CONTEXT = "录音需要 HTTPS 或 localhost，以及麦克风权限";
export const NO_WORKER = "当前环境不支持语音编码 Worker，请更新浏览器后重试";
export const NO_AUDIO_CONTEXT = "当前浏览器不支持录音，请更新浏览器后重试";
export const OPEN_FAILED_PREFIX = "无法打开录音：";
export const WORKER_LOAD_FAILED = "语音编码器加载失败，请重试";
export const RATE_CHANGED = "麦克风采样率发生变化，请重新录音";
export const ENCODE_TIMEOUT = "语音处理超时，请重新录音";
export const ENCODE_FAILED = "语音编码失败";
export const RECORDING_CANCELLED = "录音已取消";
export const INTERRUPTED = "录音被中断，请重新录制";
export const PAGE_HIDDEN = "录音已取消，请保持页面在前台";
export const SECOND_FINGER = "多指操作已取消录音";
export const WINDOW_BLUR = "录音已中断，请重新录制";

export function voice_error_text(error: unknown): string {
  if (error instanceof Error || (typeof DOMException !== "undefined" && error instanceof DOMException)) {
    const e = error as Error;
    if (e.name === "NotAllowedError") return "未获得麦克风权限，请在浏览器或系统设置中允许后重试";
    if (e.name === "NotFoundError") return "未找到麦克风，请连接麦克风后重试";
    if (e.name === "NotReadableError") return "麦克风不可用，可能被其他应用占用，请稍后重试";
    if (e.message) return e.message;
  }
  return "录音失败，请重试";
}
