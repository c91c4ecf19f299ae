// Pinned messages and reactions as the service keeps them. A pin is pinned for its actor only
// (SELF) or for every member (EVERYONE); each pin has one event, anchored after the conversation's
// newest seq at pinning. Reactions are per message and emoji the set of users who chose it.
import { randomUUID } from "node:crypto";

export type PinScope = "SELF" | "EVERYONE";

export interface StoredPin {
  id: string;
  conversationId: string;
  messageId: string;
  scope: PinScope;
  actorUserId: string;
  createdAt: string;
  /** The conversation's newest seq when the pin was made: its event shows after it. */
  anchorSeq: number;
  eventId: string;
}

export class PinStore {
  private readonly pins = new Map<string, StoredPin>();

  add(spec: Omit<StoredPin, "id" | "eventId">): StoredPin {
    const pin: StoredPin = { ...spec, id: randomUUID(), eventId: randomUUID() };
    this.pins.set(pin.id, pin);
    return pin;
  }

  get(id: string): StoredPin | undefined {
    return this.pins.get(id);
  }

  remove(id: string): boolean {
    return this.pins.delete(id);
  }

  ofConversation(conversationId: string): StoredPin[] {
    return [...this.pins.values()].filter((p) => p.conversationId === conversationId);
  }

  ofMessage(conversationId: string, messageId: string): StoredPin[] {
    return this.ofConversation(conversationId).filter((p) => p.messageId === messageId);
  }

  /** Pins the user sees: every EVERYONE pin and the user's own SELF pins. */
  visibleTo(conversationId: string, userId: string): StoredPin[] {
    return this.ofConversation(conversationId).filter((p) => p.scope === "EVERYONE" || p.actorUserId === userId);
  }

  /** A recall, deletion, expiry or cleared history takes the message's pins and their events. */
  dropMessage(conversationId: string, messageId: string): void {
    for (const pin of this.ofMessage(conversationId, messageId)) this.pins.delete(pin.id);
  }

  /** Whether a delete of the message by `userId` is refused: an EVERYONE pin, or the requester's own SELF pin. */
  blocksDelete(conversationId: string, messageId: string, userId: string): boolean {
    return this.ofMessage(conversationId, messageId).some((p) => p.scope === "EVERYONE" || p.actorUserId === userId);
  }
}

/** message id -> emoji -> the users who reacted with it, in order of reacting. */
export class ReactionStore {
  private readonly byMessage = new Map<string, Map<string, Set<string>>>();

  /** Sets or unsets one user's reaction; true when that changed anything. */
  set(messageId: string, emoji: string, userId: string, selected: boolean): boolean {
    let emojis = this.byMessage.get(messageId);
    if (!emojis) {
      if (!selected) return false;
      emojis = new Map();
      this.byMessage.set(messageId, emojis);
    }
    let users = emojis.get(emoji);
    if (selected) {
      if (users?.has(userId)) return false;
      if (!users) emojis.set(emoji, (users = new Set()));
      users.add(userId);
      return true;
    }
    if (!users?.delete(userId)) return false;
    if (users.size === 0) emojis.delete(emoji);
    if (emojis.size === 0) this.byMessage.delete(messageId);
    return true;
  }

  rows(messageId: string, viewerId: string): { emoji: string; count: number; mine: boolean }[] {
    return [...(this.byMessage.get(messageId) ?? new Map<string, Set<string>>())].map(([emoji, users]) => ({ emoji, count: users.size, mine: users.has(viewerId) }));
  }
}
