// Seed data, shared by the fixture file and the control API's POST /seed. A seed is checked whole
// before anything is applied; a fault names the member ("conversations[2].members[0]: ...").
import { randomUUID } from "node:crypto";
import { addMember, appendMessage, newConversation, previewText, quoteKind, type Attachment, type Conversation, type Role } from "./conversations.ts";
import { hashSecret } from "./passwords.ts";
import type { RegistrationSettings, Store, User } from "./model.ts";

export interface SeedUser {
  id?: string;
  accountNumber: string;
  username?: string;
  displayName: string;
  password: string;
  avatarId?: number;
  recoveryQuestion?: string;
  recoveryAnswer?: string;
}

export interface SeedMember {
  account: string;
  role?: Role;
  lastReadSeq?: string;
  historyStartSeq?: string;
  clearedThroughSeq?: string;
  hiddenThroughSeq?: string | null;
  pinnedAt?: string | null;
  notificationMuted?: boolean;
}

export interface SeedMessage {
  from: string;
  text?: string;
  file?: { filename: string; size?: string; mime?: string; voiceDurationMs?: number };
  encrypted?: boolean;
  /** A service notice (join or mute text): id equal to its client message id, no device. */
  system?: boolean;
  clientMessageId?: string;
  /** Index of the quoted message in this conversation's seeded list. */
  quote?: number;
  recalled?: boolean;
  deletedFor?: string[];
  deletedForEveryone?: boolean;
  expiresAt?: string | null;
  acceptedAt?: string;
}

export interface SeedConversation {
  id?: string;
  kind: "direct" | "group";
  name?: string;
  avatarId?: number;
  members: (string | SeedMember)[];
  inviteApprovalRequired?: boolean;
  memberContactRestricted?: boolean;
  fileSharingRestricted?: boolean;
  createdAt?: string;
  /** Groups: a join notice for every member but the owner, before the messages. */
  joinNotices?: boolean;
  messages?: SeedMessage[];
  /** Generated messages after the listed ones, senders taken in turn (default: the members). */
  /** `deletedFor`: members for whom every generated message is deleted. */
  generate?: { count: number; from?: string[]; text?: string; deletedFor?: string[] };
}

export interface SeedRequest {
  id?: string;
  from: string;
  to: string;
  message?: string;
  source?: string;
  sourceGroupName?: string;
  createdAt?: string;
}

export interface SeedSpec {
  users?: SeedUser[];
  contacts?: [string, string][];
  conversations?: SeedConversation[];
  /** The older fixture forms: groups by name with member account numbers, direct pairs. */
  groups?: { id?: string; name: string; avatarId?: number; members: string[] }[];
  directConversations?: { id?: string; members: [string, string] }[];
  requests?: SeedRequest[];
  avatars?: Record<string, string>;
  registration?: Partial<RegistrationSettings>;
}

export interface SeedOptions {
  label: string;
  now: string;
  readAvatar?: (relativePath: string) => Buffer;
}

export interface SeedResult {
  users: Record<string, string>;
  conversations: string[];
  requests: string[];
}

export class SeedError extends Error {}

const ROLES = new Set(["OWNER", "ADMIN", "MEMBER"]);
const SEQ = /^\d{1,15}$/;
const ISO = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/;
const MESSAGE_LIMIT = 200_000;

type Json = Record<string, unknown>;

class Checker {
  constructor(private label: string) {}
  fail(where: string, problem: string): never {
    throw new SeedError(`${this.label}: ${where}: ${problem}`);
  }
  record(v: unknown, where: string): Json {
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Json) : this.fail(where, "must be an object");
  }
  list(v: unknown, where: string): unknown[] {
    return Array.isArray(v) ? v : this.fail(where, "must be a list");
  }
  text(o: Json, key: string, where: string, optional = false): string | undefined {
    const v = o[key];
    if (v === undefined && optional) return undefined;
    return typeof v === "string" ? v : this.fail(`${where}.${key}`, "must be a string");
  }
  seq(o: Json, key: string, where: string): number | undefined {
    const v = o[key];
    if (v === undefined) return undefined;
    return typeof v === "string" && SEQ.test(v) ? Number(v) : this.fail(`${where}.${key}`, "must be a decimal string");
  }
  time(o: Json, key: string, where: string): string | null | undefined {
    const v = o[key];
    if (v === undefined || v === null) return v as null | undefined;
    return typeof v === "string" && ISO.test(v) ? v : this.fail(`${where}.${key}`, "must be a time like 2026-01-01T00:00:00.000Z");
  }
  flag(o: Json, key: string, where: string): boolean | undefined {
    const v = o[key];
    if (v === undefined) return undefined;
    return typeof v === "boolean" ? v : this.fail(`${where}.${key}`, "must be true or false");
  }
}

function attachment(store: Store, conversationId: string, file: Json, where: string, c: Checker): Attachment {
  const size = c.text(file, "size", where, true) ?? "1024";
  if (!/^\d{1,16}$/.test(size)) c.fail(`${where}.size`, "must be a decimal string");
  const voice = file.voiceDurationMs;
  if (voice !== undefined && (typeof voice !== "number" || !Number.isSafeInteger(voice) || voice < 0)) c.fail(`${where}.voiceDurationMs`, "must be a whole number");
  return {
    id: store.newFileId(),
    conversationId,
    filename: c.text(file, "filename", where)!,
    size,
    mime: c.text(file, "mime", where, true) ?? "application/octet-stream",
    chunkSize: 5_242_880,
    chunkCount: Math.max(1, Math.ceil(Number(size) / 5_242_880)),
    blake3: "",
    noncePrefix: "",
    encryptionVersion: 1,
    voiceDurationMs: (voice as number | undefined) ?? 0,
    imageWidth: 0,
    imageHeight: 0,
    imagePreview: "",
    keyEnvelopes: [],
  };
}

/**
 * Checks a seed and applies it to the store; nothing is applied when a check fails.
 * Members are named by account number; users of the same seed may be named.
 */
export function applySeed(store: Store, input: unknown, options: SeedOptions): SeedResult {
  const c = new Checker(options.label);
  const spec = c.record(input, "seed");
  const result: SeedResult = { users: {}, conversations: [], requests: [] };

  // Users first (checked; hashed only once everything else passed).
  const newUsers: { spec: SeedUser; id: string }[] = [];
  const byAccount = new Map<string, string>();
  const accountsInSeed = new Set<string>();
  (spec.users === undefined ? [] : c.list(spec.users, "users")).forEach((value, i) => {
    const where = `users[${i}]`;
    const u = c.record(value, where);
    const accountNumber = c.text(u, "accountNumber", where)!;
    if (!/^\d{3,11}$/.test(accountNumber)) c.fail(`${where}.accountNumber`, `bad accountNumber ${accountNumber}`);
    if (accountsInSeed.has(accountNumber) || store.userByAccountNumber(accountNumber)) c.fail(`${where}.accountNumber`, `${accountNumber} exists`);
    c.text(u, "password", where);
    c.text(u, "displayName", where);
    c.text(u, "username", where, true);
    c.text(u, "id", where, true);
    const avatarId = u.avatarId;
    if (avatarId !== undefined && (typeof avatarId !== "number" || !Number.isSafeInteger(avatarId) || avatarId < 0)) c.fail(`${where}.avatarId`, "must be a whole number");
    accountsInSeed.add(accountNumber);
    const id = (u.id as string | undefined) ?? randomUUID();
    newUsers.push({ spec: u as unknown as SeedUser, id });
    byAccount.set(accountNumber, id);
  });
  const member = (account: unknown, where: string): string => {
    if (typeof account !== "string") return c.fail(where, "must be an account number");
    const id = byAccount.get(account) ?? store.userByAccountNumber(account)?.id;
    return id ?? c.fail(where, `unknown member ${account}`);
  };
  const displayName = (id: string): string =>
    store.users.get(id)?.displayName ?? newUsers.find((u) => u.id === id)?.spec.displayName ?? "";

  const contacts = (spec.contacts === undefined ? [] : c.list(spec.contacts, "contacts")).map((pair, i) => {
    const list = c.list(pair, `contacts[${i}]`);
    if (list.length !== 2) c.fail(`contacts[${i}]`, "must name two accounts");
    return [member(list[0], `contacts[${i}][0]`), member(list[1], `contacts[${i}][1]`)] as const;
  });

  // Conversations: the older fixture forms become the general one.
  const conversationSpecs: { value: unknown; where: string }[] = [];
  (spec.groups === undefined ? [] : c.list(spec.groups, "groups")).forEach((g, i) => {
    const o = c.record(g, `groups[${i}]`);
    const members = c.list(o.members, `groups[${i}].members`);
    conversationSpecs.push({ value: { ...o, kind: "group", members: members.map((m, j) => (j === 0 ? { account: m, role: "OWNER" } : m)) }, where: `groups[${i}]` });
  });
  (spec.directConversations === undefined ? [] : c.list(spec.directConversations, "directConversations")).forEach((d, i) => {
    conversationSpecs.push({ value: { ...c.record(d, `directConversations[${i}]`), kind: "direct" }, where: `directConversations[${i}]` });
  });
  (spec.conversations === undefined ? [] : c.list(spec.conversations, "conversations")).forEach((v, i) => {
    conversationSpecs.push({ value: v, where: `conversations[${i}]` });
  });

  let messageTotal = 0;
  const built: Conversation[] = [];
  const ids = new Set<string>();
  for (const { value, where } of conversationSpecs) {
    const o = c.record(value, where);
    const kind = o.kind === "direct" || o.kind === "group" ? o.kind : c.fail(`${where}.kind`, 'must be "direct" or "group"');
    const id = c.text(o, "id", where, true) ?? randomUUID();
    if (ids.has(id) || store.conversations.has(id)) c.fail(`${where}.id`, `${id} exists`);
    ids.add(id);
    const createdAt = c.time(o, "createdAt", where) ?? options.now;
    const avatarId = o.avatarId;
    if (avatarId !== undefined && (typeof avatarId !== "number" || !Number.isSafeInteger(avatarId))) c.fail(`${where}.avatarId`, "must be a whole number");
    const conversation = newConversation({
      id,
      kind,
      createdAt,
      name: c.text(o, "name", where, kind === "direct") ?? "",
      avatarId: avatarId as number | undefined,
      inviteApprovalRequired: c.flag(o, "inviteApprovalRequired", where),
      memberContactRestricted: c.flag(o, "memberContactRestricted", where),
      fileSharingRestricted: c.flag(o, "fileSharingRestricted", where),
    });
    const members = c.list(o.members, `${where}.members`);
    if (kind === "direct" && members.length !== 2) c.fail(`${where}.members`, "a direct conversation has two members");
    if (kind === "group" && members.length === 0) c.fail(`${where}.members`, "a group needs a member");
    const memberSettings: { userId: string; settings: Json; where: string }[] = [];
    members.forEach((m, j) => {
      const mw = `${where}.members[${j}]`;
      const entry = typeof m === "string" ? { account: m } : c.record(m, mw);
      const userId = member(entry.account, `${mw}.account`);
      if (conversation.members.has(userId)) c.fail(mw, `${String(entry.account)} listed twice`);
      const role = entry.role ?? (kind === "group" && j === 0 ? "OWNER" : "MEMBER");
      if (typeof role !== "string" || !ROLES.has(role)) c.fail(`${mw}.role`, "must be OWNER, ADMIN or MEMBER");
      addMember(conversation, userId, role as Role, { historyStartSeq: 1, lastReadSeq: 0 });
      memberSettings.push({ userId, settings: entry, where: mw });
    });
    if (kind === "group" && conversation.ownerUserId === null) c.fail(`${where}.members`, "a group needs an OWNER");
    if (o.joinNotices === true && kind === "group") {
      for (const userId of conversation.memberIds) {
        if (userId === conversation.ownerUserId) continue;
        appendMessage(conversation, { senderUserId: userId, senderDeviceId: null, system: true, text: `${displayName(userId)} 加入了群聊`, acceptedAt: createdAt });
      }
    }
    const seeded = o.messages === undefined ? [] : c.list(o.messages, `${where}.messages`);
    const generate = o.generate === undefined ? null : c.record(o.generate, `${where}.generate`);
    const rawCount = generate ? generate.count : 0;
    const count = typeof rawCount === "number" && Number.isSafeInteger(rawCount) && rawCount >= 0 ? rawCount : c.fail(`${where}.generate.count`, "must be a whole number");
    messageTotal += seeded.length + count;
    if (messageTotal > MESSAGE_LIMIT) c.fail(where, `more than ${MESSAGE_LIMIT} messages`);
    const seededIds: string[] = [];
    seeded.forEach((m, k) => {
      const mw = `${where}.messages[${k}]`;
      const entry = c.record(m, mw);
      const sender = member(entry.from, `${mw}.from`);
      if (!conversation.members.has(sender)) c.fail(`${mw}.from`, `${String(entry.from)} is not a member`);
      const file = entry.file === undefined ? null : c.record(entry.file, `${mw}.file`);
      const quoteIndex = entry.quote;
      let quote = null;
      if (quoteIndex !== undefined) {
        const index = typeof quoteIndex === "number" && Number.isInteger(quoteIndex) && quoteIndex >= 0 && quoteIndex < k ? quoteIndex : c.fail(`${mw}.quote`, "must be the index of an earlier message");
        const quoted = conversation.byId.get(seededIds[index]!)!;
        quote = {
          messageId: quoted.id,
          seq: String(quoted.seq),
          senderUserId: quoted.senderUserId,
          senderName: displayName(quoted.senderUserId),
          kind: quoteKind(quoted),
          summary: previewText(quoted),
        };
      }
      const acceptedAt = c.time(entry, "acceptedAt", mw) ?? options.now;
      const stored = appendMessage(conversation, {
        senderUserId: sender,
        senderDeviceId: store.devicesOf(sender)[0]?.id ?? `seed-device-${sender}`,
        clientMessageId: c.text(entry, "clientMessageId", mw, true),
        payloadKind: entry.encrypted === true ? "ENCRYPTED" : undefined,
        encryptedPayload: entry.encrypted === true ? { seeded: true } : null,
        text: c.text(entry, "text", mw, true) ?? null,
        files: file ? [attachment(store, conversation.id, file, `${mw}.file`, c)] : [],
        quote,
        acceptedAt,
        expiresAt: c.time(entry, "expiresAt", mw),
        system: c.flag(entry, "system", mw),
      });
      if (c.flag(entry, "recalled", mw)) stored.recalledAt = acceptedAt;
      if (c.flag(entry, "deletedForEveryone", mw)) stored.deletedForEveryone = true;
      if (entry.deletedFor !== undefined) {
        c.list(entry.deletedFor, `${mw}.deletedFor`).forEach((a, n) => stored.deletedFor.add(member(a, `${mw}.deletedFor[${n}]`)));
      }
      seededIds.push(stored.id);
    });
    if (generate && count > 0) {
      const from = generate.from === undefined ? conversation.memberIds : c.list(generate.from, `${where}.generate.from`).map((a, n) => member(a, `${where}.generate.from[${n}]`));
      if (from.length === 0) c.fail(`${where}.generate.from`, "names no sender");
      const prefix = c.text(generate, "text", `${where}.generate`, true) ?? "消息";
      const deletedFor = generate.deletedFor === undefined ? [] : c.list(generate.deletedFor, `${where}.generate.deletedFor`).map((a, n) => member(a, `${where}.generate.deletedFor[${n}]`));
      for (let n = 0; n < count; n++) {
        const sender = from[n % from.length]!;
        const acceptedAt = new Date(Date.parse(options.now) - (count - n) * 1000).toISOString();
        const stored = appendMessage(conversation, { senderUserId: sender, senderDeviceId: `seed-device-${sender}`, text: `${prefix} ${n + 1}`, acceptedAt });
        for (const userId of deletedFor) stored.deletedFor.add(userId);
      }
    }
    // Member marks, checked against the messages now present.
    for (const { userId, settings, where: mw } of memberSettings) {
      const m = conversation.members.get(userId)!;
      m.lastReadSeq = c.seq(settings, "lastReadSeq", mw) ?? m.lastReadSeq;
      m.historyStartSeq = c.seq(settings, "historyStartSeq", mw) ?? m.historyStartSeq;
      m.clearedThroughSeq = c.seq(settings, "clearedThroughSeq", mw) ?? m.clearedThroughSeq;
      if (settings.hiddenThroughSeq !== undefined) m.hiddenThroughSeq = settings.hiddenThroughSeq === null ? null : c.seq(settings, "hiddenThroughSeq", mw)!;
      const pinnedAt = c.time(settings, "pinnedAt", mw);
      if (pinnedAt !== undefined) m.pinnedAt = pinnedAt;
      m.notificationMuted = c.flag(settings, "notificationMuted", mw) ?? false;
    }
    built.push(conversation);
  }

  const requests = (spec.requests === undefined ? [] : c.list(spec.requests, "requests")).map((value, i) => {
    const where = `requests[${i}]`;
    const r = c.record(value, where);
    const fromUserId = member(r.from, `${where}.from`);
    const toUserId = member(r.to, `${where}.to`);
    if (fromUserId === toUserId) c.fail(where, "a request to oneself");
    return {
      id: c.text(r, "id", where, true) ?? randomUUID(),
      fromUserId,
      toUserId,
      message: c.text(r, "message", where, true) ?? "",
      source: c.text(r, "source", where, true) ?? "number_search",
      sourceGroupName: c.text(r, "sourceGroupName", where, true) ?? "",
      createdAt: c.time(r, "createdAt", where) ?? options.now,
      status: "pending" as const,
    };
  });

  const avatars = spec.avatars === undefined ? {} : c.record(spec.avatars, "avatars");
  for (const [key, rel] of Object.entries(avatars)) {
    if (!/^\d+$/.test(key) || typeof rel !== "string") c.fail(`avatars.${key}`, "must map an id to a file");
    if (!options.readAvatar) c.fail(`avatars.${key}`, "avatars are read from fixture files only");
  }

  // Everything checked: apply.
  for (const { spec: u, id } of newUsers) {
    const user: User = {
      id,
      accountNumber: u.accountNumber,
      username: u.username ?? null,
      usernameChangedAt: null,
      displayName: u.displayName,
      avatarId: u.avatarId ?? 1,
      password: hashSecret(u.password),
      recoveryQuestion: u.recoveryQuestion ?? null,
      recoveryAnswer: u.recoveryAnswer !== undefined ? hashSecret(u.recoveryAnswer) : null,
    };
    store.users.set(id, user);
    result.users[u.accountNumber] = id;
  }
  for (const [a, b] of contacts) store.addContact(a, b);
  for (const conversation of built) {
    store.conversations.set(conversation.id, conversation);
    result.conversations.push(conversation.id);
  }
  for (const r of requests) {
    store.contactRequests.set(r.id, r);
    result.requests.push(r.id);
  }
  for (const [key, rel] of Object.entries(avatars)) store.avatars.set(Number(key), options.readAvatar!(rel as string));
  return result;
}
