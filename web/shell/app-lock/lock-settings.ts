// The app lock's stored settings, the PIN rule and hash, and the lock shortcut. Plain rules over
// injected storage and crypto: no React.
import { is_mac_user_agent } from "../../service/client/native";
import type { ShortcutKeys } from "../../ui/shortcut-keys";

export const AUTO_LOCK_MINUTES = [1, 3, 5, 10, 30] as const;
export type AutoLockMinutes = (typeof AUTO_LOCK_MINUTES)[number];
export const PBKDF2_ITERATIONS = 210_000;
export const NO_WEB_CRYPTO = "当前环境不支持安全保存 PIN，请使用 HTTPS 或桌面客户端";

export type LockShortcut = ShortcutKeys;

export interface AppLockSettings {
  enabled: boolean;
  minutes: AutoLockMinutes;
  salt: string;
  hash: string;
  digits: 4 | 6;
  shortcutEnabled: boolean;
  shortcut: LockShortcut;
}

export const lock_settings_key = (user_id: string): string => `quorvin:password-lock:${user_id}`;

/** The default record; on a Mac user agent the shortcut is Ctrl+Cmd+L. */
export function default_lock_settings(mac: boolean = is_mac_user_agent()): AppLockSettings {
  return {
    enabled: false,
    minutes: 3,
    salt: "",
    hash: "",
    digits: 4,
    shortcutEnabled: false,
    shortcut: { ctrl: true, alt: !mac, meta: mac, shift: false, key: "l" },
  };
}

const HEX_64 = /^[0-9a-f]{64}$/;
const HEX_32 = /^[0-9a-f]{32}$/;
const SHORTCUT_KEY = /^[a-z0-9]$/;
const is_bool = (value: unknown): value is boolean => typeof value === "boolean";

/** The stored record when it passes every rule, else the default record. */
export function parse_lock_settings(text: string | null, mac: boolean = is_mac_user_agent()): AppLockSettings {
  const fallback = default_lock_settings(mac);
  if (text === null) return fallback;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return fallback;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return fallback;
  const r = value as Record<string, unknown>;
  const shortcut = r.shortcut as Record<string, unknown> | null | undefined;
  const valid =
    is_bool(r.enabled) &&
    AUTO_LOCK_MINUTES.includes(r.minutes as AutoLockMinutes) &&
    (r.digits === 4 || r.digits === 6) &&
    typeof r.salt === "string" &&
    typeof r.hash === "string" &&
    (!r.enabled || (HEX_64.test(r.hash) && HEX_32.test(r.salt))) &&
    is_bool(r.shortcutEnabled) &&
    typeof shortcut === "object" &&
    shortcut !== null &&
    !Array.isArray(shortcut) &&
    is_bool(shortcut.ctrl) &&
    is_bool(shortcut.alt) &&
    is_bool(shortcut.meta) &&
    is_bool(shortcut.shift) &&
    typeof shortcut.key === "string" &&
    SHORTCUT_KEY.test(shortcut.key);
  if (!valid) return fallback;
  const s = shortcut as unknown as LockShortcut;
  return {
    enabled: r.enabled as boolean,
    minutes: r.minutes as AutoLockMinutes,
    salt: r.salt as string,
    hash: r.hash as string,
    digits: r.digits as 4 | 6,
    shortcutEnabled: r.shortcutEnabled as boolean,
    shortcut: { ctrl: s.ctrl, alt: s.alt, meta: s.meta, shift: s.shift, key: s.key },
  };
}

/** The record as stored: its fields in their fixed order. */
export function serialize_lock_settings(settings: AppLockSettings): string {
  const { enabled, minutes, salt, hash, digits, shortcutEnabled, shortcut } = settings;
  return JSON.stringify({
    enabled,
    minutes,
    salt,
    hash,
    digits,
    shortcutEnabled,
    shortcut: { ctrl: shortcut.ctrl, alt: shortcut.alt, meta: shortcut.meta, shift: shortcut.shift, key: shortcut.key },
  });
}

export function read_lock_settings(storage: Pick<Storage, "getItem"> | null, user_id: string, mac: boolean = is_mac_user_agent()): AppLockSettings {
  try {
    return parse_lock_settings(storage?.getItem(lock_settings_key(user_id)) ?? null, mac);
  } catch {
    return default_lock_settings(mac);
  }
}

/** Exactly 4 or 6 digits. */
export function is_valid_pin(pin: string): boolean {
  return /^(?:[0-9]{4}|[0-9]{6})$/.test(pin);
}

/** Keeps the digits of what was typed. */
export const digits_only = (text: string): string => text.replace(/[^0-9]/g, "");

const hex = (bytes: Uint8Array): string => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** A new salt: 16 random bytes as 32 lowercase hexadecimal characters. */
export function new_salt(random: (bytes: Uint8Array) => void = (bytes) => crypto.getRandomValues(bytes)): string {
  const bytes = new Uint8Array(16);
  random(bytes);
  return hex(bytes);
}

/** PBKDF2-HMAC-SHA-256 of the PIN with the salt's text (its UTF-8 bytes, not the bytes it spells), 64 hex digits. */
export async function derive_pin_hash(pin: string, salt: string, subtle: SubtleCrypto | null = globalThis.crypto?.subtle ?? null): Promise<string> {
  if (!subtle) throw new Error(NO_WEB_CRYPTO);
  const encoder = new TextEncoder();
  const key = await subtle.importKey("raw", encoder.encode(pin), "PBKDF2", false, ["deriveBits"]);
  const bits = await subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: encoder.encode(salt), iterations: PBKDF2_ITERATIONS }, key, 256);
  return hex(new Uint8Array(bits));
}

/** The shortcut is offered unless the primary input is a coarse pointer without hover. */
export function lock_shortcut_available(match_media: ((query: string) => { matches: boolean }) | undefined = globalThis.matchMedia?.bind(globalThis)): boolean {
  if (!match_media) return true;
  try {
    return !match_media("(hover: none) and (pointer: coarse)").matches;
  } catch {
    return true;
  }
}
