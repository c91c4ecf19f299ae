import { pbkdf2Sync } from "node:crypto";
import { describe, expect, it } from "vitest";
import { format_shortcut_label } from "../../ui/shortcut-keys";
import {
  default_lock_settings,
  derive_pin_hash,
  is_valid_pin,
  lock_shortcut_available,
  parse_lock_settings,
  serialize_lock_settings,
  type AppLockSettings,
} from "./lock-settings";

const SALT = "0123456789abcdef0123456789abcdef";
const valid: AppLockSettings = {
  enabled: true,
  minutes: 5,
  salt: SALT,
  hash: "a".repeat(64),
  digits: 6,
  shortcutEnabled: true,
  shortcut: { ctrl: true, alt: false, meta: false, shift: true, key: "k" },
};
const text = (over: Record<string, unknown>) => JSON.stringify({ ...valid, ...over });

describe("stored settings", () => {
  it("keeps a record that passes every rule, in its field order", () => {
    expect(parse_lock_settings(text({}), false)).toEqual(valid);
    expect(serialize_lock_settings(valid)).toBe(text({}));
  });

  it.each([
    ["enabled with a 63-character hash", text({ hash: "a".repeat(63) })],
    ["enabled with an upper-case salt", text({ salt: SALT.toUpperCase() })],
    ["minutes 2", text({ minutes: 2 })],
    ["digits 5", text({ digits: 5 })],
    ["key 'ab'", text({ shortcut: { ...valid.shortcut, key: "ab" } })],
    ["key '!'", text({ shortcut: { ...valid.shortcut, key: "!" } })],
    ["a modifier missing", text({ shortcut: { ctrl: true, alt: false, meta: false, key: "k" } })],
    ["enabled as text", text({ enabled: "true" })],
    ["no shortcut", text({ shortcut: null })],
    ["not JSON", "{enabled:true"],
    ["an array", "[]"],
    ["nothing stored", null],
  ])("%s → the default record", (_name, stored) => expect(parse_lock_settings(stored, false)).toEqual(default_lock_settings(false)));

  it("a disabled record may have no PIN", () => {
    expect(parse_lock_settings(text({ enabled: false, salt: "", hash: "" }), false).minutes).toBe(5);
  });

  it("defaults to Ctrl+Alt+L, Ctrl+Cmd+L on a Mac", () => {
    expect(format_shortcut_label(default_lock_settings(false).shortcut)).toBe("Ctrl + Alt + L");
    expect(format_shortcut_label(default_lock_settings(true).shortcut)).toBe("Ctrl + Cmd + L");
    expect(default_lock_settings(false)).toMatchObject({ enabled: false, minutes: 3, digits: 4, shortcutEnabled: false });
  });
});

describe("PIN", () => {
  it.each([
    ["1234", true],
    ["123456", true],
    ["12345", false],
    ["12a4", false],
    ["１２３４", false],
    ["", false],
  ])("%j valid: %s", (pin, ok) => expect(is_valid_pin(pin)).toBe(ok));

  it("derive_pin_hash is PBKDF2-HMAC-SHA-256 over the salt's text, 210,000 rounds", async () => {
    const expected = pbkdf2Sync("2468", SALT, 210_000, 32, "sha256").toString("hex");
    await expect(derive_pin_hash("2468", SALT)).resolves.toBe(expected);
    // Decoding the salt's hex instead would give another hash.
    expect(pbkdf2Sync("2468", Buffer.from(SALT, "hex"), 210_000, 32, "sha256").toString("hex")).not.toBe(expected);
  });

  it("fails without Web Crypto", async () => {
    await expect(derive_pin_hash("1234", SALT, null)).rejects.toThrow(
      "当前环境不支持安全保存 PIN，请使用 HTTPS 或桌面客户端",
    );
  });
});

describe("shortcut", () => {
  it("is not offered under a coarse pointer without hover", () => {
    expect(lock_shortcut_available((query) => ({ matches: query === "(hover: none) and (pointer: coarse)" }))).toBe(false);
    expect(lock_shortcut_available(() => ({ matches: false }))).toBe(true);
  });
});
