// What a new message or friend request sets off: the permission reminder, a sound, a desktop
// notification. Plain rules over facts the chat core gathers; no state of their own.
import type { SoundName } from "../model/chat-core-seams";

export const PINS_CHANGED_EVENT = "quorvin:pins-changed";
export const REACTIONS_CHANGED_EVENT = "quorvin:reactions-changed";
export const REQUEST_BODY_FALLBACK = "请求加你为好友";

export const incoming_sound_key = (user_id: string, message_id: string): string => `incoming:${user_id}:${message_id}`;
export const request_sound_key = (user_id: string, request_id: string): string => `incoming:${user_id}:request:${request_id}`;

export interface MessageFacts {
  /** The id equals the client id: the service's echo of a message this account sent. */
  echo: boolean;
  /** Seen before in this session. */
  seen: boolean;
  locallyDeleted: boolean;
  inLiveStore: boolean;
  /** Its seq is at or below the conversation's read mark. */
  alreadyRead: boolean;
  muted: boolean;
  fromSelf: boolean;
  removed: boolean;
  recalled: boolean;
  looking: boolean;
  notificationsOn: boolean;
}

export interface MessageOutcome {
  remind: boolean;
  sound: SoundName | null;
  notify: boolean;
}

/** The reminder, the sound and whether a notification is delivered for a new message. */
export function new_message_outcome(f: MessageFacts): MessageOutcome {
  const known = f.seen || f.locallyDeleted || f.inLiveStore || f.alreadyRead;
  const quiet = f.echo || f.muted;
  const notifiable = !f.echo && !f.seen && !f.removed && !f.locallyDeleted && !f.recalled && !f.fromSelf && !quiet;
  let sound: SoundName | null = null;
  if (notifiable) sound = f.looking ? "收到消息" : f.notificationsOn ? null : "通知";
  return {
    remind: !known && !quiet && !f.fromSelf,
    sound,
    notify: f.notificationsOn && notifiable && !f.alreadyRead && !f.looking,
  };
}

/** The sound of a new friend request: only when looking at it or with notifications off. */
export function request_sound(looking: boolean, notifications_on: boolean): SoundName | null {
  if (looking) return "收到消息";
  return notifications_on ? null : "通知";
}
