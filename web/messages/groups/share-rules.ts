// Group sharing's rules: the share link, the status line, what a failure says, and the invitation
// cards held per recipient so that a retry sends the same card.
import { uuid_v4 } from "../../bridge/uuid";
import { ApiError } from "../../service/client/api-error";
import { web_link } from "../../service/client/config";
import { OFFLINE_TEXT } from "../selection/selection-actions";

export const SETTINGS_LOADING_TEXT = "正在获取群分享设置…";
export const SETTINGS_RETRY_TEXT = "分享状态加载失败，点击重试";
export const SHARING_OFF_TEXT = "群分享已停用，分享链接和邀请卡片不能用于加入群聊。";
export const SWITCH_UNCONFIRMED_TEXT = "无法确认群分享设置是否已更新，正在重新获取。";
export const CARD_FAILED_TEXT = "群邀请发送失败，请重试。";
export const LINK_FAILED_TEXT = "无法获取群分享链接，请重试。";
export const LINK_LOADING_TEXT = "正在获取分享链接…";
export const COPY_FAILED_TEXT = "复制失败，请选中链接手动复制。";
export const SHARE_SHEET_FAILED_TEXT = "无法打开分享菜单，请复制链接后分享。";

export interface ShareSettings {
  enabled: boolean;
  canManage: boolean;
}

/** The public web address's root with the token as `g`. */
export function group_share_link(token: string): string {
  const url = new URL(web_link("/"));
  url.searchParams.set("g", token);
  return url.toString();
}

export type SettingsState = "loading" | "failed" | "ready";

/** The dialog's status line: offline, loading, sharing off; null when there is nothing to say (a failure shows its retry button). */
export function share_status_line(online: boolean, state: SettingsState, settings: ShareSettings | undefined): string | null {
  if (!online) return OFFLINE_TEXT;
  if (state === "loading") return SETTINGS_LOADING_TEXT;
  if (state === "failed") return null;
  return settings && !settings.enabled ? SHARING_OFF_TEXT : null;
}

/** Links and cards: online, sharing on, and settings that did not fail. */
export function can_share(online: boolean, state: SettingsState, settings: ShareSettings | undefined): boolean {
  return online && state === "ready" && settings?.enabled === true;
}

/** The HTTP status of a failure, also when a caller wrapped the service's error as its cause. */
export function failure_status(error: unknown): number | null {
  for (let e: unknown = error, depth = 0; e instanceof Error && depth < 3; e = (e as Error & { cause?: unknown }).cause, depth++) {
    if (e instanceof ApiError) return e.status;
  }
  return null;
}

/** A refused or vanished token or group: the settings may have changed, and the card must be new. */
export function ends_held_card(error: unknown): boolean {
  const status = failure_status(error);
  return status === 403 || status === 404 || status === 410;
}

/** The service's own words for "account_issuance_failed", else the fallback. */
export function share_failure_text(error: unknown, fallback: string): string {
  for (let e: unknown = error, depth = 0; e instanceof Error && depth < 3; e = (e as Error & { cause?: unknown }).cause, depth++) {
    if (e instanceof ApiError) {
      return e.code === "account_issuance_failed" && e.message.trim() !== "" && e.message !== e.code ? e.message : fallback;
    }
  }
  return fallback;
}

export interface HeldCard {
  token: string;
  /** The conversation the card goes to, once known (a new direct conversation is opened once). */
  conversationId?: string;
}

/**
 * The cards of one share dialog. A recipient's token and target are kept for the dialog's life,
 * so a retry after a lost reply is the same card with the same client message id, and the
 * service stores it once. Only `drop` (a 403, 404 or 410) makes the next try take a new token.
 */
export class HeldInviteCards {
  private readonly cards = new Map<string, HeldCard>();
  /** "<conversation id>:<token>" -> the card's client message id. */
  private readonly ids = new Map<string, string>();
  constructor(private readonly make_id: () => string = uuid_v4) {}

  held(recipient_key: string): HeldCard | undefined {
    const card = this.cards.get(recipient_key);
    return card && { ...card };
  }

  hold(recipient_key: string, card: HeldCard): void {
    this.cards.set(recipient_key, { ...card });
  }

  drop(recipient_key: string): void {
    this.cards.delete(recipient_key);
  }

  /** The client message id of a card with this token to this conversation. */
  client_id(conversation_id: string, token: string): string {
    const key = `${conversation_id}:${token}`;
    let id = this.ids.get(key);
    if (id === undefined) this.ids.set(key, (id = this.make_id()));
    return id;
  }
}
