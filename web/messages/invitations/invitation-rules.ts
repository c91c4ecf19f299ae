// The group invitation as the service describes it, its request paths and what its failures say.
import { ApiError } from "../../service/client/api-error";
import { api_path } from "../../service/client/ids";
import { is_invite_token } from "../model/invite-card";

export type InvitationStatus = "available" | "member" | "pending";

export interface Invitation {
  status: InvitationStatus;
  hidden: boolean;
  id: string;
  name: string;
  avatarId: number;
  memberCount: number | null;
}

export const INVALID_TEXT = "群分享链接无效";
export const DISABLED_TEXT = "群聊邀请已失效，请联系群成员获取新的邀请。";
export const FAILED_TEXT = "暂时无法处理群邀请，请重试。";
export const PENDING_TEXT = "已提交入群申请，请等待群管理员审批。";
export const ASK_TEXT = "要加入这个群聊吗？";
export const LOADING_TEXT = "正在加载群邀请…";
export const LOOKING_TEXT = "正在查看群邀请…";

export { is_invite_token };

/**
 * The view or join path (`restore` shows a hidden group again); from a card each carries
 * `from=card`, after "restore=1" when both are there.
 */
export function invitation_path(token: string, options: { restore?: boolean; fromCard?: boolean } = {}): string {
  const query = [options.restore ? "restore=1" : "", options.fromCard ? "from=card" : ""].filter(Boolean).join("&");
  return api_path`/group-invitations/${token}` + (query ? `?${query}` : "");
}

const STATUSES: readonly string[] = ["available", "member", "pending"];

/** The reply read into the shown invitation: fields the reply lacks keep their earlier values. */
export function merge_invitation(shown: Invitation | null, reply: unknown): Invitation | null {
  const r = reply !== null && typeof reply === "object" ? (reply as Record<string, unknown>) : {};
  const status = typeof r.status === "string" && STATUSES.includes(r.status) ? (r.status as InvitationStatus) : shown?.status;
  const id = typeof r.id === "string" && r.id !== "" ? r.id : shown?.id;
  if (status === undefined || id === undefined) return null;
  const count = r.memberCount;
  return {
    status,
    hidden: typeof r.hidden === "boolean" ? r.hidden : (shown?.hidden ?? false),
    id,
    name: typeof r.name === "string" ? r.name : (shown?.name ?? ""),
    avatarId: typeof r.avatarId === "number" && Number.isSafeInteger(r.avatarId) && r.avatarId > 0 ? r.avatarId : (shown?.avatarId ?? 1),
    memberCount: typeof count === "number" && Number.isSafeInteger(count) && count >= 0 ? count : (shown?.memberCount ?? null),
  };
}

export interface InvitationFailure {
  /** The invitation cannot be used: no join, no retry, only "关闭". */
  invalid: boolean;
  text: string;
}

/** What a failed look-up or join shows. */
export function invitation_failure(error: unknown): InvitationFailure {
  if (error instanceof ApiError) {
    const invalid = error.status === 400 || error.status === 403 || error.status === 404 || error.status === 410;
    if (error.code === "group_invitation_disabled") return { invalid, text: DISABLED_TEXT };
    if (error.code === "account_issuance_failed" && error.message.trim() !== "" && error.message !== error.code) return { invalid, text: error.message };
    if (invalid) return { invalid, text: INVALID_TEXT };
  }
  return { invalid: false, text: FAILED_TEXT };
}
