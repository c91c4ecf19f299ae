// The readers of own group messages: the reply's records, which messages are asked about, the
// grouping by message, and the readers dialog's search and windowing. Plain data.
import { is_pending, type ListMessage } from "../message-rows";
import { is_recalled } from "../../model/records";

export interface Reader {
  messageId: string;
  id: string;
  displayName: string;
  avatarId: number;
  accountNumber?: string;
  role: string;
  username?: string;
}

export const READERS_FORMAT_ERROR = "已读名单格式无效";

const optional_text = (value: unknown): value is string | undefined => value === undefined || value === null || typeof value === "string";

/** The `readers` of a reply; a reply of another shape fails as a whole. */
export function parse_readers_reply(body: unknown): Reader[] {
  const list = (body as { readers?: unknown } | null)?.readers;
  if (!Array.isArray(list)) throw new Error(READERS_FORMAT_ERROR);
  return list.map((entry: unknown) => {
    const r = entry as Record<string, unknown> | null;
    if (
      !r ||
      typeof r.messageId !== "string" ||
      typeof r.id !== "string" ||
      typeof r.displayName !== "string" ||
      !optional_text(r.accountNumber) ||
      !optional_text(r.username)
    ) {
      throw new Error(READERS_FORMAT_ERROR);
    }
    const reader: Reader = {
      messageId: r.messageId,
      id: r.id,
      displayName: r.displayName,
      avatarId: typeof r.avatarId === "number" ? r.avatarId : 1,
      role: typeof r.role === "string" ? r.role : "MEMBER",
    };
    if (typeof r.accountNumber === "string" && r.accountNumber !== "") reader.accountNumber = r.accountNumber;
    if (typeof r.username === "string" && r.username !== "") reader.username = r.username;
    return reader;
  });
}

/** The messages asked about: own accepted ones that are not recalled and have a service id, in list order. */
export function readers_poll_ids(messages: readonly ListMessage[], own_user_id: string): string[] {
  const ids: string[] = [];
  for (const m of messages) {
    if (m.senderUserId !== own_user_id || is_pending(m) || is_recalled(m) || m.id.startsWith("local:")) continue;
    ids.push(m.id);
  }
  return ids;
}

/** Readers by message, only for the given ids; a reader listed twice for a message counts once. */
export function group_readers(readers: readonly Reader[], ids: readonly string[]): Map<string, Reader[]> {
  const wanted = new Set(ids);
  const out = new Map<string, Reader[]>();
  const seen = new Set<string>();
  for (const r of readers) {
    if (!wanted.has(r.messageId)) continue;
    const key = `${r.messageId}\n${r.id}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const list = out.get(r.messageId);
    if (list) list.push(r);
    else out.set(r.messageId, [r]);
  }
  return out;
}

/** Whether the dialog shows and searches a reader's number (the group may hide plain members' numbers). */
export type NumberVisible = (reader: Reader) => boolean;

/** Readers matching the query: display name or login name (case-insensitive), or the shown number (without a leading "#"). */
export function filter_readers(readers: readonly Reader[], query: string, number_visible: NumberVisible): readonly Reader[] {
  const needle = query.trim().toLowerCase();
  if (needle === "") return readers;
  const number = needle.replace(/^#/, "");
  return readers.filter(
    (r) =>
      r.displayName.toLowerCase().includes(needle) ||
      (r.username !== undefined && r.username.toLowerCase().includes(needle)) ||
      (number !== "" && r.accountNumber !== undefined && number_visible(r) && r.accountNumber.includes(number)),
  );
}

export const READER_ROW_HEIGHT = 48;
/** Rows that fit the list's 360 px view, and the rows rendered beyond it on either side. */
export const READER_VIEW_ROWS = 8;
export const READER_EXTRA_ROWS = 4;

export interface ReaderWindow {
  start: number;
  end: number;
  /** Padding in px standing in for the rows before `start` and from `end` on. */
  top: number;
  bottom: number;
}

/** The rows rendered at a scroll position: the view's rows and four more on either side. */
export function reader_window(count: number, scroll_top: number): ReaderWindow {
  const first = Math.min(Math.max(0, count - READER_VIEW_ROWS), Math.floor(Math.max(0, scroll_top) / READER_ROW_HEIGHT));
  const start = Math.max(0, first - READER_EXTRA_ROWS);
  const end = Math.min(count, first + READER_VIEW_ROWS + READER_EXTRA_ROWS);
  return { start, end, top: start * READER_ROW_HEIGHT, bottom: (count - end) * READER_ROW_HEIGHT };
}
