// The group's share settings and registration tokens at the service, each call with its
// session and time-out.
import { api_request } from "../../service/client/api";
import { api_path } from "../../service/client/ids";
import { with_timeout } from "../../service/client/timeout";
import { is_invite_token } from "../model/invite-card";
import type { ShareSettings } from "./share-rules";

export const SETTINGS_TIMEOUT_MS = 10_000;
export const SHARE_CALL_TIMEOUT_MS = 15_000;
export const SETTINGS_FORMAT_ERROR = "群分享设置格式无效";
export const TOKEN_FORMAT_ERROR = "群分享链接格式无效";

async function call(path: string, ms: number, options: { method?: string; body?: unknown; signal?: AbortSignal; sessionId?: string }): Promise<unknown> {
  const timeout = with_timeout(ms, options.signal);
  try {
    return await api_request(path, {
      method: options.method ?? "GET",
      body: options.body,
      signal: timeout.signal,
      ...(options.sessionId ? { expectedSessionId: options.sessionId } : {}),
    });
  } finally {
    timeout.dispose();
  }
}

export function parse_share_settings(reply: unknown): ShareSettings {
  const r = reply as { enabled?: unknown; canManage?: unknown } | null;
  if (typeof r?.enabled !== "boolean") throw new Error(SETTINGS_FORMAT_ERROR);
  return { enabled: r.enabled, canManage: r.canManage === true };
}

const link_path = (group_id: string) => api_path`/conversations/${group_id}/registration-link`;

export async function fetch_share_settings(group_id: string, session_id: string | undefined, signal?: AbortSignal): Promise<ShareSettings> {
  return parse_share_settings(await call(link_path(group_id), SETTINGS_TIMEOUT_MS, { signal, sessionId: session_id }));
}

/** Switches sharing; the reply is the settings now in force. */
export async function set_share_enabled(group_id: string, enabled: boolean, session_id: string | undefined, signal?: AbortSignal): Promise<ShareSettings> {
  return parse_share_settings(await call(link_path(group_id), SHARE_CALL_TIMEOUT_MS, { method: "PATCH", body: { enabled }, signal, sessionId: session_id }));
}

/** A fresh registration token of the group. */
export async function request_share_token(group_id: string, session_id: string | undefined, signal?: AbortSignal): Promise<string> {
  const reply = await call(link_path(group_id), SHARE_CALL_TIMEOUT_MS, { method: "POST", signal, sessionId: session_id });
  const token = (reply as { token?: unknown } | null)?.token;
  if (typeof token !== "string" || !is_invite_token(token)) throw new Error(TOKEN_FORMAT_ERROR);
  return token;
}
