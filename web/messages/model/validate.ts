// Shape checks for the service's replies, at the edge: a reply that fails them fails its load
// with a clear error and changes nothing. Members that are not read stay in the records.
import type { ContactRequestRecord, ConversationRecord, MessageRecord, ReadState } from "./records";

export class ReplyShapeError extends Error {
  constructor(message: string, readonly detail: string) {
    super(message);
    this.name = "ReplyShapeError";
  }
}

type Json = Record<string, unknown>;

const SEQ = /^\d{1,20}$/;

export const is_seq = (value: unknown): value is string => typeof value === "string" && SEQ.test(value);
export const is_id = (value: unknown): value is string => typeof value === "string" && value !== "";
export const is_record = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const is_count = (value: unknown): value is number => typeof value === "number" && Number.isSafeInteger(value) && value >= 0;

/** Collects the first fault of a reply under the load's own error text. */
class Checker {
  constructor(private readonly error: string) {}

  fail(where: string): never {
    throw new ReplyShapeError(this.error, where);
  }

  record(value: unknown, where: string): Json {
    return is_record(value) ? value : this.fail(where);
  }

  list(value: unknown, where: string): unknown[] {
    return Array.isArray(value) ? value : this.fail(where);
  }

  id(o: Json, key: string, where: string): void {
    if (!is_id(o[key])) this.fail(`${where}.${key}`);
  }

  seq(o: Json, key: string, where: string, optional = false): void {
    if (optional && o[key] === undefined) return;
    if (!is_seq(o[key])) this.fail(`${where}.${key}`);
  }

  text(o: Json, key: string, where: string, nullable = false): void {
    const v = o[key];
    if (typeof v === "string" || (nullable && (v === null || v === undefined))) return;
    this.fail(`${where}.${key}`);
  }

  count(o: Json, key: string, where: string, optional = false): void {
    if (optional && o[key] === undefined) return;
    if (!is_count(o[key])) this.fail(`${where}.${key}`);
  }

  flag(o: Json, key: string, where: string): void {
    const v = o[key];
    if (v !== undefined && typeof v !== "boolean") this.fail(`${where}.${key}`);
  }

  ids(value: unknown, where: string): string[] {
    const list = this.list(value, where);
    list.forEach((v, i) => is_id(v) || this.fail(`${where}[${i}]`));
    return list as string[];
  }
}

const SNAPSHOT = new Checker("会话列表格式无效");

function check_conversation(value: unknown, where: string): ConversationRecord {
  const c = SNAPSHOT;
  const o = c.record(value, where);
  c.id(o, "id", where);
  if (o.kind !== "DIRECT" && o.kind !== "GROUP") c.fail(`${where}.kind`);
  c.seq(o, "lastReadSeq", where);
  c.seq(o, "nextSeq", where);
  c.seq(o, "historyStartSeq", where, true);
  c.count(o, "unreadCount", where);
  c.flag(o, "notificationMuted", where);
  c.text(o, "pinnedAt", where, true);
  c.text(o, "createdAt", where);
  if (o.otherUser !== undefined) {
    const peer = c.record(o.otherUser, `${where}.otherUser`);
    c.id(peer, "id", `${where}.otherUser`);
    c.text(peer, "displayName", `${where}.otherUser`);
    c.seq(peer, "lastReadSeq", `${where}.otherUser`, true);
    c.flag(peer, "online", `${where}.otherUser`);
    c.flag(peer, "isFileAssistant", `${where}.otherUser`);
  }
  if (o.group !== undefined) {
    const group = c.record(o.group, `${where}.group`);
    c.text(group, "name", `${where}.group`);
    c.count(group, "memberCount", `${where}.group`, true);
    c.count(group, "onlineMemberCount", `${where}.group`, true);
  }
  if (o.lastMessage !== null && o.lastMessage !== undefined) {
    const last = c.record(o.lastMessage, `${where}.lastMessage`);
    c.id(last, "id", `${where}.lastMessage`);
    c.seq(last, "seq", `${where}.lastMessage`);
    c.text(last, "text", `${where}.lastMessage`);
    c.seq(last, "retentionVersion", `${where}.lastMessage`, true);
  }
  return o as unknown as ConversationRecord;
}

export interface ConversationSnapshot {
  conversations: ConversationRecord[];
  hiddenIds: string[];
  /** Absent when the service did not send the list; the records' flags decide then. */
  mutedIds: string[] | null;
}

/** GET /conversations?summary=1. */
export function parse_conversation_snapshot(reply: unknown): ConversationSnapshot {
  const c = SNAPSHOT;
  const o = c.record(reply, "reply");
  const list = c.list(o.conversations, "conversations");
  const conversations = list.map((v, i) => check_conversation(v, `conversations[${i}]`));
  const seen = new Set<string>();
  for (const conversation of conversations) {
    if (seen.has(conversation.id)) c.fail(`conversations: ${conversation.id} twice`);
    seen.add(conversation.id);
  }
  const hiddenIds = o.hiddenConversationIds === undefined ? [] : c.ids(o.hiddenConversationIds, "hiddenConversationIds");
  const mutedIds =
    o.notificationMutedConversationIds === undefined ? null : c.ids(o.notificationMutedConversationIds, "notificationMutedConversationIds");
  return { conversations, hiddenIds, mutedIds };
}

const REQUESTS = new Checker("好友请求格式无效");

/** GET /contact-requests?scope=incoming, newest `createdAt` first. */
export function parse_contact_requests(reply: unknown): ContactRequestRecord[] {
  const c = REQUESTS;
  const o = c.record(reply, "reply");
  const list = c.list(o.incoming, "incoming").map((value, i) => {
    const where = `incoming[${i}]`;
    const r = c.record(value, where);
    c.id(r, "id", where);
    const user = c.record(r.user, `${where}.user`);
    c.id(user, "id", `${where}.user`);
    c.text(user, "displayName", `${where}.user`);
    c.text(r, "message", where, true);
    c.text(r, "createdAt", where);
    return r as unknown as ContactRequestRecord;
  });
  return list.sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

const READ = new Checker("已读状态格式无效");

/** POST /conversations/<id>/read: the read state after the mark. */
export function parse_read_reply(reply: unknown): ReadState {
  const c = READ;
  const o = c.record(reply, "reply");
  c.seq(o, "lastReadSeq", "reply");
  c.count(o, "unreadCount", "reply");
  c.seq(o, "nextSeq", "reply");
  return { lastReadSeq: o.lastReadSeq as string, unreadCount: o.unreadCount as number, nextSeq: o.nextSeq as string };
}

const COUNTS = new Checker("群在线人数格式无效");

/** GET /conversations/group-online-counts: group id → members online. */
export function parse_group_online_counts(reply: unknown): Map<string, number> {
  const c = COUNTS;
  const counts = c.record(c.record(reply, "reply").counts, "counts");
  const out = new Map<string, number>();
  for (const [id, n] of Object.entries(counts)) {
    out.set(id, is_count(n) ? n : c.fail(`counts.${id}`));
  }
  return out;
}

export interface MessagePage {
  messages: MessageRecord[];
  hasMore: boolean;
}

export interface AroundPage {
  messages: MessageRecord[];
  hasOlder: boolean;
  hasNewer: boolean;
}

export interface SearchPage {
  messages: MessageRecord[];
  hasMore: boolean;
  nextCursor: string | null;
  indexing: boolean;
}

const PAGE = new Checker("历史消息格式无效");
const SEARCH = new Checker("历史搜索结果格式无效");
const UPDATES = new Checker("附件状态格式无效");

function check_messages(c: Checker, value: unknown, conversation_id: string): MessageRecord[] {
  const list = c.list(value, "messages");
  list.forEach((item, i) => {
    const where = `messages[${i}]`;
    const o = c.record(item, where);
    c.id(o, "id", where);
    c.id(o, "senderUserId", where);
    c.seq(o, "seq", where);
    if (o.conversationId !== conversation_id) c.fail(`${where}.conversationId`);
    c.text(o, "text", where, true);
    c.seq(o, "retentionVersion", where, true);
    if (o.file !== undefined && o.file !== null && !is_record(o.file)) c.fail(`${where}.file`);
    if (o.files !== undefined && !Array.isArray(o.files)) c.fail(`${where}.files`);
  });
  return (list as Json[]).map(with_message_defaults);
}

/** A checked message of the service with the record's defaults for the fields it may leave out. */
export function with_message_defaults(o: Record<string, unknown>): MessageRecord {
  return {
    senderDeviceId: "",
    clientMessageId: "",
    payloadKind: "PLAIN",
    text: null,
    encryptedPayload: null,
    file: null,
    files: [],
    acceptedAt: "",
    quote: null,
    ...o,
  } as unknown as MessageRecord;
}

/** A page of `/conversations/<id>/messages` with `beforeSeq` or `afterSeq`. */
export function parse_message_page(reply: unknown, conversation_id: string): MessagePage {
  const o = PAGE.record(reply, "reply");
  if (typeof o.hasMore !== "boolean") PAGE.fail("hasMore");
  return { messages: check_messages(PAGE, o.messages, conversation_id), hasMore: o.hasMore as boolean };
}

/** The reply of `?aroundMessageId=`. */
export function parse_around_page(reply: unknown, conversation_id: string): AroundPage {
  const o = PAGE.record(reply, "reply");
  if (typeof o.hasOlder !== "boolean") PAGE.fail("hasOlder");
  if (typeof o.hasNewer !== "boolean") PAGE.fail("hasNewer");
  return { messages: check_messages(PAGE, o.messages, conversation_id), hasOlder: o.hasOlder as boolean, hasNewer: o.hasNewer as boolean };
}

/** A page of POST `/conversations/<id>/search`. */
export function parse_search_page(reply: unknown, conversation_id: string): SearchPage {
  const o = SEARCH.record(reply, "reply");
  if (typeof o.hasMore !== "boolean") SEARCH.fail("hasMore");
  if (o.nextCursor !== undefined && o.nextCursor !== null && !is_seq(o.nextCursor)) SEARCH.fail("nextCursor");
  return {
    messages: check_messages(SEARCH, o.messages, conversation_id),
    hasMore: o.hasMore as boolean,
    nextCursor: (o.nextCursor as string | undefined) ?? null,
    indexing: o.indexing === true,
  };
}

/** The reply of POST `/conversations/<id>/attachment-updates`: the current copies of the asked messages. */
export function parse_attachment_updates(reply: unknown, conversation_id: string): MessageRecord[] {
  return check_messages(UPDATES, UPDATES.record(reply, "reply").messages, conversation_id);
}
