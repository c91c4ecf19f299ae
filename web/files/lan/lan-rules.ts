// The rules of direct transfers between the user's own devices: limits, texts, the signals'
// payloads, the data channel's text messages, the staging names and the failure text.
import { local_file_name } from "../local-names";

export const LAN_CHUNK_SIZE = 64 * 1024;
export const LAN_CONVERSATION_ID = "lan-v1";
export const LAN_CHANNEL_LABEL = "quorvin-lan-v1";
export const LAN_STAGING_DIRECTORY = "quorvin-lan";
export const MAX_LIVE_SESSIONS = 4;
/** Remote candidates kept while the remote description is not set yet. */
export const MAX_EARLY_CANDIDATES = 128;
export const MAX_NAME_LENGTH = 255;

export const START_TIMEOUT_MS = 120_000;
export const IDLE_TIMEOUT_MS = 60_000;
export const DISCONNECTED_TIMEOUT_MS = 15_000;
export const CLOSING_TIMEOUT_MS = 10_000;
export const SAVE_URL_LIFETIME_MS = 60_000;
export const STAGING_MAX_AGE_MS = 24 * 60 * 60 * 1000;

export const STATUS = {
  waiting: "等待接收",
  connecting: "连接中",
  moving: "传输中",
  done: "已完成",
  cancelled: "已取消",
  failed: "失败",
} as const;

export type LanStatus = (typeof STATUS)[keyof typeof STATUS];

export const TEXT = {
  tooMany: "最多同时进行四个传输任务",
  notVisible: "请先开启设备可见并等待连接",
  emptyFile: "请选择非空文件",
  noRoute: "无法直连，不会自动转为服务器中转",
  timeout: "等待超时，请检查设备是否在前台、网络隔离或防火墙设置",
  badAck: "接收进度无效",
  badSenderMessage: "收到无效的传输确认",
  badPiece: "文件分块无效",
  overlapping: "对方发送速度超出接收协议限制",
  integrity: "文件完整性校验失败",
  badMessage: "文件传输消息无效",
  peerClosed: "对方已断开连接",
  channelError: "直传连接异常",
  clientLost: "连接已断开，请重新发送",
  noStorage: "当前环境不支持流式存储，请使用 HTTPS 和新版浏览器",
  noSpace: "浏览器剩余存储空间不足，请释放空间后重试",
  generic: "传输或文件写入失败，请检查连接和剩余存储空间",
} as const;

export interface LanOffer {
  name: string;
  size: number;
  mime: string;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** Transfer ids are lower-case UUIDs: they become staging names and session keys. */
export function is_transfer_id(text: string): boolean {
  return UUID.test(text);
}

export const is_positive_size = (value: unknown): value is number =>
  typeof value === "number" && Number.isSafeInteger(value) && value > 0;

function parse_object(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The description and offer of an "offer" signal, or null when it is to be ignored. */
/**
 * The name an offered file is shown and saved under: the local name of a received file (no
 * separators, direction or control characters, "." or ".."), and no leading dot that would hide it.
 */
export function offered_file_name(name: string): string {
  return local_file_name(name).replace(/^\.+/, (dots) => "_".repeat(dots.length));
}

export function parse_offer_payload(payload: string): { sdp: string; offer: LanOffer } | null {
  const body = parse_object(payload);
  if (!body || typeof body.sdp !== "string" || body.sdp === "") return null;
  const offer = body.offer;
  if (typeof offer !== "object" || offer === null) return null;
  const { name, size, mime } = offer as Record<string, unknown>;
  if (typeof name !== "string" || name === "" || [...name].length > MAX_NAME_LENGTH) return null;
  if (!is_positive_size(size)) return null;
  return { sdp: body.sdp, offer: { name: offered_file_name(name), size, mime: typeof mime === "string" && mime !== "" ? mime : "application/octet-stream" } };
}

/** The description of an "answer" signal, or null. */
export function parse_answer_payload(payload: string): string | null {
  const body = parse_object(payload);
  return body && typeof body.sdp === "string" && body.sdp !== "" ? body.sdp : null;
}

/** A "candidate" signal's candidate, or null. */
export function parse_candidate_payload(payload: string): RTCIceCandidateInit | null {
  const body = parse_object(payload);
  if (!body || typeof body.candidate !== "string") return null;
  const init: RTCIceCandidateInit = { candidate: body.candidate };
  if (typeof body.sdpMid === "string" || body.sdpMid === null) init.sdpMid = body.sdpMid;
  if (typeof body.sdpMLineIndex === "number" || body.sdpMLineIndex === null) init.sdpMLineIndex = body.sdpMLineIndex;
  if (typeof body.usernameFragment === "string" || body.usernameFragment === null) init.usernameFragment = body.usernameFragment;
  return init;
}

/** A text message of the data channel. */
export type ChannelMessage =
  | { type: "ack"; bytes: unknown }
  | { type: "end"; hash: unknown }
  | { type: "complete" }
  | { type: "closed" }
  | { type: "other" };

export function parse_channel_text(text: string): ChannelMessage {
  const body = parse_object(text);
  switch (body?.type) {
    case "ack":
      return { type: "ack", bytes: body.bytes };
    case "end":
      return { type: "end", hash: body.hash };
    case "complete":
      return { type: "complete" };
    case "closed":
      return { type: "closed" };
    default:
      return { type: "other" };
  }
}

/** Whether an acknowledgement may be taken: the expected total, above the last one, a safe integer. */
export function ack_valid(bytes: unknown, expected: number | null, acknowledged: number): bytes is number {
  return typeof bytes === "number" && Number.isSafeInteger(bytes) && expected !== null && bytes === expected && bytes > acknowledged;
}

/** Whether a received piece may be written after `received` bytes of a file of `size`. */
export function piece_valid(length: number, received: number, size: number): boolean {
  return length >= 1 && length <= LAN_CHUNK_SIZE && received + length <= size;
}

const HAN = /\p{Script=Han}/u;

/** What the user reads for a failure: the error's own text when it is Chinese, else the general one. */
export function failure_text(error: unknown): string {
  const message =
    typeof error === "string" ? error : typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string" ? (error as { message: string }).message : "";
  return HAN.test(message) ? message : TEXT.generic;
}

/** The staging entry of a received file: its start time first, so that the sweep can age it. */
export function staging_name(now_ms: number, transfer_id: string): string {
  return `${now_ms}-${transfer_id}`;
}

/** Entries of the staging directory the sweep removes: stamped more than 24 hours ago and unused. */
export function stale_staging_entries(names: readonly string[], in_use: ReadonlySet<string>, now_ms: number): string[] {
  return names.filter((name) => {
    const dash = name.indexOf("-");
    if (dash <= 0 || in_use.has(name)) return false;
    const stamp = name.slice(0, dash);
    if (!/^[0-9]+$/.test(stamp)) return false;
    const ms = Number(stamp);
    return Number.isSafeInteger(ms) && ms > 0 && now_ms - ms > STAGING_MAX_AGE_MS;
  });
}

export function to_hex(bytes: Uint8Array): string {
  let text = "";
  for (const byte of bytes) text += byte.toString(16).padStart(2, "0");
  return text;
}
