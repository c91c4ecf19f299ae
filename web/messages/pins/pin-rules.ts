// The pure rules of pinned messages: the page window and its request, the reply's shape, which
// pins and events show, the change's failure texts and what a change leaves of the stored result,
// the menu entries, and the texts of the bar and its dialog.
import { ApiError } from "../../service/client/api-error";
import type { MenuContext, MessageMenuAction } from "../menu/actions";
import { is_id, is_record, is_seq, with_message_defaults } from "../model/validate";
import { is_recalled, seq_compare, type MessageRecord } from "../model/records";

export type PinScope = "SELF" | "EVERYONE";

export interface PinRecord {
  id: string;
  scope: PinScope;
  actorUserId: string;
  actorName: string;
  message: MessageRecord;
}

export interface PinEvent {
  id: string;
  pinId: string;
  anchorSeq: string;
  createdAt: string;
  actorName: string;
  message: MessageRecord;
}

export interface PinsResult {
  pins: PinRecord[];
  events: PinEvent[];
}

export interface PinWindow {
  afterSeq: string;
  beforeSeq: string | null;
}

export const PIN_SYNC_FAILED = "置顶消息同步失败，正在等待重试";
export const INVALID_PINS_REPLY = "置顶消息格式无效";

const dec = (seq: string): string => (BigInt(seq) > 0n ? String(BigInt(seq) - 1n) : "0");

/** After the first loaded seq − 1 when older pages exist, else "0"; before the last loaded seq when newer ones exist. */
export function pin_window(loaded: readonly { seq: string }[], has_older: boolean, has_newer: boolean): PinWindow {
  const seqs = loaded.map((m) => m.seq).filter(is_seq).sort(seq_compare);
  const first = seqs[0];
  const last = seqs[seqs.length - 1];
  return {
    afterSeq: has_older && first !== undefined ? dec(first) : "0",
    beforeSeq: has_newer && last !== undefined ? last : null,
  };
}

export const same_window = (a: PinWindow, b: PinWindow): boolean => a.afterSeq === b.afterSeq && a.beforeSeq === b.beforeSeq;

export function pins_path(conversation_id: string, window: PinWindow): string {
  const query = new URLSearchParams({ afterSeq: window.afterSeq });
  if (window.beforeSeq !== null) query.set("beforeSeq", window.beforeSeq);
  return `/conversations/${encodeURIComponent(conversation_id)}/pins?${query.toString()}`;
}

function message_of(value: unknown, conversation_id: string): MessageRecord | null {
  if (!is_record(value) || !is_id(value.id) || !is_id(value.senderUserId) || !is_seq(value.seq) || value.conversationId !== conversation_id) return null;
  return with_message_defaults(value);
}

const text_of = (value: unknown): string => (typeof value === "string" ? value : "");

/** The reply of GET …/pins: an object with the two lists; entries that are not well formed are left out. */
export function parse_pins_reply(reply: unknown, conversation_id: string): PinsResult {
  if (!is_record(reply) || !Array.isArray(reply.pins) || !Array.isArray(reply.events)) throw new Error(INVALID_PINS_REPLY);
  const pins: PinRecord[] = [];
  for (const p of reply.pins) {
    if (!is_record(p) || !is_id(p.id) || (p.scope !== "SELF" && p.scope !== "EVERYONE")) continue;
    const message = message_of(p.message, conversation_id);
    if (message) pins.push({ id: p.id, scope: p.scope, actorUserId: text_of(p.actorUserId), actorName: text_of(p.actorName), message });
  }
  const events: PinEvent[] = [];
  for (const e of reply.events) {
    if (!is_record(e) || !is_id(e.id) || !is_seq(e.anchorSeq)) continue;
    const message = message_of(e.message, conversation_id);
    if (message) events.push({ id: e.id, pinId: text_of(e.pinId), anchorSeq: e.anchorSeq, createdAt: text_of(e.createdAt), actorName: text_of(e.actorName), message });
  }
  return { pins, events };
}

const in_window = (seq: string, window: PinWindow): boolean => seq_compare(seq, window.afterSeq) >= 0 && (window.beforeSeq === null || seq_compare(seq, window.beforeSeq) <= 0);

/** Pins whose message is neither gone nor recalled. */
export const shown_pins = (pins: readonly PinRecord[], gone: (m: MessageRecord) => boolean): PinRecord[] => pins.filter((p) => !gone(p.message) && !is_recalled(p.message));

/** Events of shown messages whose anchor lies inside the window. */
export const shown_events = (events: readonly PinEvent[], window: PinWindow, gone: (m: MessageRecord) => boolean): PinEvent[] =>
  events.filter((e) => !gone(e.message) && !is_recalled(e.message) && in_window(e.anchorSeq, window));

export function pin_update_error_text(error: unknown, remove: boolean): string {
  const text = error instanceof ApiError ? `${error.code} ${error.message}` : error instanceof Error ? error.message : String(error);
  if (text.includes("message_pin_forbidden")) return "你没有修改群共享置顶的权限，请刷新群资料";
  return remove ? "取消置顶失败，请检查连接后重试" : "置顶失败，消息可能已失效，请重试";
}

export interface PinChange {
  message: MessageRecord;
  scope: PinScope;
  remove: boolean;
  pinId?: string;
}

/** The stored result after a change went through: the removed pin, or the user's earlier pins of that scope for the message, gone with their events. */
export function result_after_change(result: PinsResult, change: PinChange, own_user_id: string): PinsResult {
  const dropped = new Set(
    result.pins
      .filter((p) =>
        change.remove
          ? change.pinId !== undefined
            ? p.id === change.pinId
            : p.message.id === change.message.id && p.scope === change.scope && p.actorUserId === own_user_id
          : p.message.id === change.message.id && p.scope === change.scope && p.actorUserId === own_user_id,
      )
      .map((p) => p.id),
  );
  if (change.remove && change.pinId !== undefined) dropped.add(change.pinId);
  return { pins: result.pins.filter((p) => !dropped.has(p.id)), events: result.events.filter((e) => !dropped.has(e.pinId)) };
}

/** A direct conversation, or the group's owner, OWNER or ADMIN; never in the file assistant. */
export function may_manage_shared_pins(context: Pick<MenuContext, "conversation" | "ownRole" | "ownUserId">): boolean {
  const conversation = context.conversation;
  if (!conversation || conversation.otherUser?.isFileAssistant === true) return false;
  if (conversation.kind === "DIRECT") return true;
  return conversation.group?.ownerUserId === context.ownUserId || context.ownRole === "OWNER" || context.ownRole === "ADMIN";
}

/** The "pin" group of the message menu, from the user's own pins of the message. */
export function pin_menu_entries(context: MenuContext, pins: readonly PinRecord[], message: MessageRecord, update: (change: PinChange) => unknown): MessageMenuAction[] {
  const own = pins.filter((p) => p.message.id === message.id && p.actorUserId === context.ownUserId);
  const self = own.find((p) => p.scope === "SELF");
  const everyone = own.find((p) => p.scope === "EVERYONE");
  const disabled = !context.online;
  const out: MessageMenuAction[] = [
    self
      ? { label: "取消为我置顶", icon: "unpin", group: "pin", disabled, run: () => update({ message, scope: "SELF", remove: true, pinId: self.id }) }
      : { label: "仅为我置顶", icon: "pin", group: "pin", disabled, run: () => update({ message, scope: "SELF", remove: false }) },
  ];
  if (may_manage_shared_pins(context)) {
    const direct = context.conversation?.kind === "DIRECT";
    out.push(
      everyone
        ? { label: direct ? "取消共同置顶" : "取消为所有人置顶", icon: "unpin", group: "pin", disabled, run: () => update({ message, scope: "EVERYONE", remove: true, pinId: everyone.id }) }
        : { label: direct ? `同时为 ${context.conversationTitle} 置顶` : "为所有人置顶", icon: "pin", group: "pin", disabled, run: () => update({ message, scope: "EVERYONE", remove: false }) },
    );
  }
  return out;
}

/** "仅为我置顶", else "<你 or actor>的群置顶" (groups) or "…的共享置顶" (direct). */
export function pin_scope_text(pin: PinRecord, group: boolean, own_user_id: string): string {
  if (pin.scope === "SELF") return "仅为我置顶";
  const who = pin.actorUserId === own_user_id ? "你" : pin.actorName.trim() || "对方";
  return `${who}${group ? "的群置顶" : "的共享置顶"}`;
}

/** Whether the bar offers the unpin button: SELF pins, and a manager's own EVERYONE pins. */
export const may_unpin = (pin: PinRecord, manager: boolean, own_user_id: string): boolean =>
  pin.scope === "SELF" || (manager && pin.actorUserId === own_user_id);

export function unpin_question(pin: PinRecord, group: boolean): string {
  if (pin.scope === "SELF") return "这条消息将不再为你置顶，不会删除原消息。";
  return group ? "取消后，所有群成员将不再看到这条群置顶消息。" : "取消后，你和对方将不再看到这条共同置顶消息。";
}

export type PinIcon = "image" | "file" | "pin";

export function pin_icon(message: MessageRecord): PinIcon {
  const files = message.files.length > 0 ? message.files : message.file ? [message.file] : [];
  if (files.length === 0) return "pin";
  return files[0]!.mime.startsWith("image/") ? "image" : "file";
}
