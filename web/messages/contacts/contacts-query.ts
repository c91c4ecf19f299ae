// The session's contacts: one query per user, fetched with the session it belongs to, always
// stale so that every new reader refetches, kept for the whole run, never retried on its own.
// The chat core's contacts revision refetches it; presence notices patch it in place.
import type { QueryClient } from "@tanstack/react-query";
import { api_request } from "../../service/client/api";
import { current_session_id } from "../../service/client/session-state";
import { with_timeout } from "../../service/client/timeout";
import { contacts_key } from "../model/chat-core-seams";
import type { ContactRecord } from "./contact-records";

export { contacts_key };

export const CONTACTS_NO_SESSION = "联系人查询缺少登录会话";
export const CONTACTS_FORMAT_ERROR = "联系人列表格式无效";
export const CONTACTS_TIMEOUT_MS = 12_000;

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The reply's contacts without the own account; entries without an id are left out. */
export function parse_contacts(reply: unknown, own_user_id: string): ContactRecord[] {
  const list = (reply as { contacts?: unknown } | null)?.contacts;
  if (!Array.isArray(list)) throw new Error(CONTACTS_FORMAT_ERROR);
  const out: ContactRecord[] = [];
  for (const item of list) {
    if (typeof item !== "object" || item === null) continue;
    const o = item as Record<string, unknown>;
    if (typeof o.id !== "string" || o.id === "" || o.id === own_user_id) continue;
    const contact: ContactRecord = {
      id: o.id,
      displayName: text(o.displayName),
      accountNumber: text(o.accountNumber),
      avatarId: typeof o.avatarId === "number" && Number.isSafeInteger(o.avatarId) ? o.avatarId : 0,
      online: o.online === true,
      remark: text(o.remark),
    };
    if (typeof o.username === "string" && o.username !== "") contact.username = o.username;
    out.push(contact);
  }
  return out;
}

/** The query's options; `session` gives the session the fetch belongs to (the current one by default). */
export function contacts_query(user_id: string, session: () => string | undefined = current_session_id) {
  return {
    queryKey: contacts_key(user_id),
    queryFn: async ({ signal }: { signal: AbortSignal }): Promise<ContactRecord[]> => {
      const session_id = session();
      if (!session_id) throw new Error(CONTACTS_NO_SESSION);
      const timeout = with_timeout(CONTACTS_TIMEOUT_MS, signal);
      try {
        return parse_contacts(await api_request("/contacts", { signal: timeout.signal, expectedSessionId: session_id }), user_id);
      } finally {
        timeout.dispose();
      }
    },
    staleTime: 0,
    gcTime: Infinity,
    retry: false,
  } as const;
}

/** Refetches the contacts whenever the chat core's contacts revision moves on. */
export class ContactsRevisionWatch {
  private seen: number | null = null;
  constructor(
    private readonly client: QueryClient,
    private readonly user_id: string,
  ) {}

  /** Takes the current revision; a change after the first one refetches the query. */
  update(revision: number): void {
    const before = this.seen;
    this.seen = revision;
    if (before === null || before === revision) return;
    void this.client.invalidateQueries({ queryKey: contacts_key(this.user_id) }).catch(() => {});
  }
}
