// The user texts for errors of message and file operations.

const EXACT: Record<string, string> = {
  group_file_sharing_restricted: "本群仅允许普通成员分享图片、音频和视频",
  file_too_large: "单个文件不能超过 1GB（1024MiB），请选择较小的文件",
  upload_expired: "上传任务已超过24小时未续传，请重新上传文件",
  file_expired: "文件已到期或被删除，无法继续访问",
};
const CORRUPT = "文件已损坏，请让发送方重新发送";
const HAN = /[\u3400-\u9fff]/;

function message_of(error: unknown): string {
  if (typeof error === "string") return error;
  if (typeof error === "object" && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === "string") return message;
  }
  return "";
}

const name_of = (error: unknown): unknown => (typeof error === "object" && error !== null ? (error as { name?: unknown }).name : undefined);

/** The first matching user text for the error, else `fallback`. */
export function error_text(error: unknown, fallback: string): string {
  const message = message_of(error);
  const exact = EXACT[message];
  if (exact !== undefined && Object.hasOwn(EXACT, message)) return exact;
  // Web Crypto reports a failed decryption as an OperationError.
  if (message === "文件完整性校验失败" || name_of(error) === "OperationError") return CORRUPT;
  if (message === "quote_unavailable") return "引用的原消息已撤回或不可访问，请取消引用后重新发送";
  if (message.includes("too small") || message.includes("OperationError")) return "文件分片不完整，请让发送方重新发送";
  if (message.includes("Failed to fetch")) return "网络连接失败，请检查网络后重试";
  if (message.startsWith("HTTP_") || message === "unauthorized") return "文件服务请求失败，请重新登录后重试";
  if (HAN.test(message)) return message;
  return fallback;
}
