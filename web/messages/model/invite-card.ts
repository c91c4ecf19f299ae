// The group invitation card: an ordinary text message in a fixed form that clients recognise.

export const INVITE_CARD_PREFIX = "quorvin:group-invite:v1:";
const MAX_CARD_LENGTH = 512;
const MAX_NAME_LENGTH = 100;
const TOKEN = /^[A-Za-z0-9_-]{12}$/;

/** A registration token: exactly 12 characters of A-Z, a-z, 0-9, "_" and "-". */
export function is_invite_token(token: string): boolean {
  return TOKEN.test(token);
}

export interface InviteCard {
  token: string;
  name: string;
}

/** The card's text: the prefix and compact JSON of the token and the group name. */
export function encode_invite_card(token: string, name: string): string {
  return INVITE_CARD_PREFIX + JSON.stringify({ token, name });
}

/** The card's token and group name, or null for any text that is not a valid card. */
export function parse_invite_card(text: string): InviteCard | null {
  if (!text.startsWith(INVITE_CARD_PREFIX) || text.length > MAX_CARD_LENGTH) return null;
  let value: unknown;
  try {
    value = JSON.parse(text.slice(INVITE_CARD_PREFIX.length));
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const { token, name } = value as { token?: unknown; name?: unknown };
  if (typeof token !== "string" || !TOKEN.test(token)) return null;
  if (typeof name !== "string" || name.trim() === "" || [...name].length > MAX_NAME_LENGTH) return null;
  return { token, name };
}

/** "[群聊邀请] <name>" for a card, "[群聊邀请]" for a broken one, null for any other text. */
export function invite_summary(text: string): string | null {
  if (!text.startsWith(INVITE_CARD_PREFIX)) return null;
  const card = parse_invite_card(text);
  return card ? `[群聊邀请] ${card.name}` : "[群聊邀请]";
}
