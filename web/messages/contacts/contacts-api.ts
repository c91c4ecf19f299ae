// The service calls of the contacts views: looking a number up, sending a request, opening the
// direct conversation, the mutual groups query and saving a remark into the cached contacts.
import type { QueryClient } from "@tanstack/react-query";
import { api_request } from "../../service/client/api";
import { ApiError } from "../../service/client/api-error";
import { is_valid_id } from "../../service/client/ids";
import { with_timeout } from "../../service/client/timeout";
import type { ContactRecord } from "./contact-records";
import { contacts_key } from "./contacts-query";

export const MUTUAL_GROUPS_TIMEOUT_MS = 10_000;

export interface FoundUser {
  id: string;
  displayName: string;
  accountNumber: string;
  avatarId: number;
  isContact: boolean;
  pendingRequest: boolean;
}

export interface MutualGroup {
  id: string;
  name: string;
  avatarId: number;
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");
const avatar = (v: unknown): number => (typeof v === "number" && Number.isSafeInteger(v) ? v : 0);

export function parse_found_user(reply: unknown): FoundUser {
  const u = (reply as { user?: Record<string, unknown> } | null)?.user;
  if (!u || typeof u !== "object" || !is_valid_id(u.id)) throw new ApiError(404, "user_not_found");
  return {
    id: u.id as string,
    displayName: text(u.displayName),
    accountNumber: text(u.accountNumber),
    avatarId: avatar(u.avatarId),
    isContact: u.isContact === true,
    pendingRequest: u.pendingRequest === true,
  };
}

export async function lookup_user(number: string, session_id: string, signal?: AbortSignal): Promise<FoundUser> {
  return parse_found_user(await api_request(`/users/lookup?number=${encodeURIComponent(number)}`, { signal, expectedSessionId: session_id }));
}

export interface RequestBody {
  accountNumber: string;
  message: string;
  sourceGroupId?: string;
  sourceDirectId?: string;
}

export async function send_contact_request(body: RequestBody, session_id: string): Promise<void> {
  await api_request("/contact-requests", { method: "POST", body, expectedSessionId: session_id });
}

/** Opens (or finds) the direct conversation with a user; its id. */
export async function open_direct_conversation(other_user_id: string, session_id: string, signal?: AbortSignal): Promise<string> {
  const reply = (await api_request("/conversations", { method: "POST", body: { otherUserId: other_user_id }, signal, expectedSessionId: session_id })) as { id?: unknown } | null;
  if (!is_valid_id(reply?.id)) throw new ApiError(404, "conversation_not_found");
  return reply!.id as string;
}

export const mutual_groups_key = (user_id: string, other_id: string, session_id: string | null) => ["mutual-groups", user_id, other_id, session_id ?? null] as const;

export function mutual_groups_query(user_id: string, other_id: string, session_id: string | null) {
  return {
    queryKey: mutual_groups_key(user_id, other_id, session_id),
    queryFn: async ({ signal }: { signal: AbortSignal }): Promise<MutualGroup[]> => {
      const timeout = with_timeout(MUTUAL_GROUPS_TIMEOUT_MS, signal);
      try {
        const reply = await api_request(`/contacts/${encodeURIComponent(other_id)}/mutual-groups`, { signal: timeout.signal, expectedSessionId: session_id ?? undefined });
        const list = (reply as { groups?: unknown } | null)?.groups;
        if (!Array.isArray(list)) throw new Error("共同群聊格式无效");
        return list.flatMap((g) => (g && typeof g === "object" && is_valid_id((g as { id?: unknown }).id) ? [{ id: g.id as string, name: text(g.name), avatarId: avatar(g.avatarId) }] : []));
      } finally {
        timeout.dispose();
      }
    },
    retry: false,
  } as const;
}

export const remark_texts = {
  title: "设置备注",
  label: "备注",
  description: "支持在文字中间输入空格、短横线和下划线，留空可清除备注。",
  session_changed: "登录状态已变化，请重新打开详情后再设置备注。",
  gone: "对方已不在联系人中，无法保存备注。",
} as const;

/**
 * Saves a remark and writes the one the service kept into the cached contacts. Answers the text
 * to show for a refusal the user can act on; other failures reject.
 */
export async function save_remark(client: QueryClient, user_id: string, contact_id: string, remark: string, session_id: string): Promise<string | void> {
  let reply: unknown;
  try {
    reply = await api_request(`/contacts/${encodeURIComponent(contact_id)}/remark`, { method: "PUT", body: { remark }, expectedSessionId: session_id });
  } catch (error) {
    if (error instanceof ApiError && error.code === "session_changed") return remark_texts.session_changed;
    if (error instanceof ApiError && error.code === "contact_not_found") {
      void client.invalidateQueries({ queryKey: contacts_key(user_id) }).catch(() => {});
      return remark_texts.gone;
    }
    throw error;
  }
  const kept = (reply as { remark?: unknown } | null)?.remark;
  if (typeof kept !== "string") throw new Error("备注结果无效");
  client.setQueryData<ContactRecord[]>(contacts_key(user_id), (list) => list?.map((c) => (c.id === contact_id ? { ...c, remark: kept } : c)));
}
