// Group sharing: whether a group may be shared, the registration tokens issued for it and the
// join requests made through them.
import { randomBytes } from "node:crypto";

export interface Invitation {
  token: string;
  conversationId: string;
  issuerId: string;
  /** Service time (ms) after which the token answers 410. */
  expiresAt: number;
  /** Set when sharing was turned off after the token was issued: it never works again. */
  ended: boolean;
  /** Views and joins that came from an invitation card (`from=card`). */
  fromCard: number;
}

export interface JoinRequest {
  conversationId: string;
  userId: string;
  /** The token the request came through. */
  token: string;
  createdAt: string;
}

export class InvitationStore {
  private tokens = new Map<string, Invitation>();
  /** Groups whose sharing was switched off; every other group may be shared. */
  private sharingOff = new Set<string>();
  /** "<conversation id>\n<user id>" -> the waiting request. */
  private requests = new Map<string, JoinRequest>();

  sharingEnabled(conversationId: string): boolean {
    return !this.sharingOff.has(conversationId);
  }

  /** Switching sharing off ends every token issued so far for the group. */
  setSharing(conversationId: string, enabled: boolean): void {
    if (enabled) {
      this.sharingOff.delete(conversationId);
      return;
    }
    this.sharingOff.add(conversationId);
    for (const invitation of this.tokens.values()) if (invitation.conversationId === conversationId) invitation.ended = true;
  }

  /** A fresh token: 9 random bytes as base64url, 12 characters of [A-Za-z0-9_-]. */
  issue(conversationId: string, issuerId: string, expiresAt: number): Invitation {
    let token: string;
    do token = randomBytes(9).toString("base64url");
    while (this.tokens.has(token));
    const invitation: Invitation = { token, conversationId, issuerId, expiresAt, ended: false, fromCard: 0 };
    this.tokens.set(token, invitation);
    return invitation;
  }

  get(token: string): Invitation | undefined {
    return this.tokens.get(token);
  }

  all(): Invitation[] {
    return [...this.tokens.values()];
  }

  request(conversationId: string, userId: string): JoinRequest | undefined {
    return this.requests.get(`${conversationId}\n${userId}`);
  }

  addRequest(request: JoinRequest): void {
    this.requests.set(`${request.conversationId}\n${request.userId}`, request);
  }

  dropRequest(conversationId: string, userId: string): void {
    this.requests.delete(`${conversationId}\n${userId}`);
  }

  requestsOf(conversationId: string): JoinRequest[] {
    return [...this.requests.values()].filter((r) => r.conversationId === conversationId);
  }
}
