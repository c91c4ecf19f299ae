// The rules of sending, forwarding, recalling and deleting that need no service: limits, the
// forwarded images' data, the user texts of the service's refusals, and the commit order of the
// messages of one conversation.
import { error_text } from "../model/error-text";
import { COMPOSER_MAX_LENGTH } from "./composer-rules";
import type { AttachmentDescriptor } from "../model/records";
import type { CommitSlot } from "../model/chat-core-seams";

export type { CommitSlot };

export const MAX_ATTACHMENTS = 20;
export const SEND_TIMEOUT_MS = 30_000;
export const DELETE_TIMEOUT_MS = 15_000;
export const POLL_TIMEOUT_MS = 8_000;
export const POLL_INTERVAL_MS = 2_500;
export const POLL_BATCH = 100;
export const RETRY_TICK_MS = 1_000;

export const OFFLINE_NOTICE = "当前未连接到服务器，请稍后重试";
export const QUOTE_GONE_NOTICE = "原消息已撤回，请取消引用后发送";
export const TOO_MANY_ATTACHMENTS = "一次最多发送 20 个附件";
export const NO_UPLOAD_QUEUE = "发送队列尚未就绪，请重试";
export const SEND_FAILED = "消息发送失败，请重试";
export const LOCKED_SEND = "应用已锁定，请解锁后重试";
export const VOICE_UNAVAILABLE = "当前无法发送语音，请重新连接后重试";
export const VOICE_FAILED = "语音发送失败，请重试";
export const FORWARD_UNAVAILABLE = "当前无法发送，请连接网络并解锁后重试";
export const FORWARD_TOO_LONG = "聊天记录过长，请减少所选消息后重试";
export const FORWARD_TOO_MANY = "一次最多转发 20 个附件";
export const FORWARD_CANCELLED = "转发已取消";
export const FORWARD_FAILED = "转发失败，请重试";
export const RECALL_EXPIRED = "消息已超过 2 分钟，无法撤回";
export const RECALL_NOT_FOUND = "消息不存在或你已无权撤回，请刷新会话";
export const RECALL_FAILED = "撤回失败，请检查连接后重试";
export const DELETE_PINNED = "已置顶的消息不能删除";
export const DELETE_FORBIDDEN = "你没有为所有人删除这条消息的权限，请刷新群资料";
export const DELETE_FAILED = "删除失败，请检查连接后重试";
export const QUOTE_INVALID_SUMMARY = "原消息已失效，请取消引用后发送";
export const REEDIT_WITH_ATTACHMENTS = "请先发送或移除待发送附件，再重新编辑消息";
export const CORE_UPDATE_BLOCK = "请先完成消息发送、编辑或引用，再更新";

export const IMAGE_PREVIEW_MAX = 24_576;
export const IMAGE_PREVIEW_BUDGET = 81_920;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;
const DIMENSION_MAX = 65_535;

export interface ForwardImage {
  fileId: string;
  imageWidth: number;
  imageHeight: number;
  imagePreview: string;
}

const dimension = (n: number) => Number.isInteger(n) && n >= 1 && n <= DIMENSION_MAX;

/**
 * The image data of a forward: images and videos with sound dimensions; a preview only when it
 * is standard base64, at most 24,576 characters and within what is left of the 81,920 budget.
 */
export function forward_images(files: readonly AttachmentDescriptor[]): ForwardImage[] {
  let budget = IMAGE_PREVIEW_BUDGET;
  const out: ForwardImage[] = [];
  for (const f of files) {
    if (!(f.mime.startsWith("image/") || f.mime.startsWith("video/")) || !dimension(f.imageWidth) || !dimension(f.imageHeight)) continue;
    const preview = f.imagePreview;
    const fits = preview.length <= IMAGE_PREVIEW_MAX && preview.length % 4 === 0 && BASE64.test(preview) && preview.length <= budget;
    if (fits) budget -= preview.length;
    out.push({ fileId: f.id, imageWidth: f.imageWidth, imageHeight: f.imageHeight, imagePreview: fits ? preview : "" });
  }
  return out;
}

/** The refusal of a forward before any request, or null. */
export function forward_refusal(text: string, files: readonly unknown[]): string | null {
  if (text.length > COMPOSER_MAX_LENGTH) return FORWARD_TOO_LONG;
  if (files.length > MAX_ATTACHMENTS) return FORWARD_TOO_MANY;
  return null;
}

const message_of = (error: unknown): string =>
  typeof error === "string" ? error : typeof error === "object" && error !== null && typeof (error as { message?: unknown }).message === "string" ? (error as { message: string }).message : "";
const code_of = (error: unknown): string => {
  const code = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  return typeof code === "string" ? code : "";
};
/** The service's code or message holds the text. */
const mentions = (error: unknown, text: string) => code_of(error).includes(text) || message_of(error).includes(text);

export function recall_error_text(error: unknown): string {
  if (mentions(error, "recall_window_expired")) return RECALL_EXPIRED;
  if (code_of(error) === "message_not_found" || message_of(error) === "message_not_found") return RECALL_NOT_FOUND;
  return error_text(error, RECALL_FAILED);
}

export function delete_error_text(error: unknown): string {
  if (mentions(error, "message_pinned")) return DELETE_PINNED;
  if (mentions(error, "message_delete_forbidden")) return DELETE_FORBIDDEN;
  return error_text(error, DELETE_FAILED);
}

/** The service's code of an error, for the one refusal a forward answers by migrating keys. */
export const is_migration_pending = (error: unknown) => code_of(error) === "file_key_migration_pending" || message_of(error) === "file_key_migration_pending";

/** "<n> 条：<text>" per distinct error, in first-seen order, then "<n> 条未处理". */
export function selection_problems(failures: readonly string[], untried: number): string[] {
  const counts = new Map<string, number>();
  for (const text of failures) counts.set(text, (counts.get(text) ?? 0) + 1);
  const out = [...counts].map(([text, n]) => `${n} 条：${text}`);
  if (untried > 0) out.push(`${untried} 条未处理`);
  return out;
}


/** Per conversation, messages are committed in the order their slots were reserved. */
export class CommitSlots {
  private readonly tails = new Map<string, Promise<void>>();
  private disposed = false;
  private readonly on_dispose = new Set<() => void>();

  reserve_message_commit(conversation_id: string): CommitSlot {
    const before = this.tails.get(conversation_id) ?? Promise.resolve();
    let release!: () => void;
    const mine = new Promise<void>((resolve) => (release = resolve));
    const tail = before.then(() => mine);
    this.tails.set(conversation_id, tail);
    void tail.then(() => {
      if (this.tails.get(conversation_id) === tail) this.tails.delete(conversation_id);
    });
    const ready = new Promise<boolean>((resolve) => {
      const stop = () => resolve(false);
      this.on_dispose.add(stop);
      void before.then(() => {
        this.on_dispose.delete(stop);
        resolve(!this.disposed);
      });
    });
    let released = false;
    return {
      ready,
      release: () => {
        if (released) return;
        released = true;
        release();
      },
    };
  }

  dispose(): void {
    this.disposed = true;
    for (const stop of [...this.on_dispose]) stop();
    this.on_dispose.clear();
  }
}
