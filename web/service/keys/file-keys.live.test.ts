// Against a private stand-in service: the sign-in key sequence, legacy file keys and the
// migration pass as the signed-in page runs them.
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import type { LegacyFile, Standin } from "../../../tools/standin/client";
import { install_fake_shell } from "../../bridge/native-bridge.fake";

// The key file behind the contract-checked shell.
const shell = { file: null as string | null };
const native = install_fake_shell({ handled_only: true })
  .handle("load_identity_key", () => shell.file)
  .handle("save_identity_key", ({ args }) => {
    const { secret, public: pub } = args as { secret: string; public: string };
    shell.file = `${secret}\n${pub}\n`;
    return null;
  });
// The page's IndexedDB store (the browser suite covers the real one).
const recovered = vi.hoisted(() => new Map<string, { deviceId: string; secret: Uint8Array }[]>());
vi.mock("./recovered-keys", () => ({
  store_recovered_key: async (user_id: string, device_id: string, secret: Uint8Array) => {
    const list = (recovered.get(user_id) ?? []).filter((k) => k.deviceId !== device_id);
    recovered.set(user_id, [...list, { deviceId: device_id, secret: new Uint8Array(secret) }]);
  },
  list_recovered_keys: async (user_id: string) =>
    (recovered.get(user_id) ?? []).map((k) => ({ deviceId: k.deviceId, secret: new Uint8Array(k.secret) })),
}));

import { api_request } from "../client/api";
import * as auth from "../client/auth";
import { from_base64url, to_base64url } from "../client/base64url";
import { open_chunk } from "./chunk-cipher";
import { set_service_base_url } from "../client/config";
import { get_file_key } from "./file-keys";
import { generate_device_key, get_device_key } from "./identity-key";
import { hold_login_password } from "./key-backups";
import { migrate_file_keys } from "./key-migration";
import { sign_in_key_sequence } from "./key-sequence";

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const password = "demo-password-1";
let standin: Standin;
let session: auth.AuthSession;
let conversation: string;

/** A file of the earlier scheme, wrapped for this device unless other recipients are named. */
async function legacy_file(recipients?: { deviceId: string; publicKey: string }[]): Promise<LegacyFile> {
  const own = { deviceId: session.deviceId, publicKey: to_base64url((await get_device_key()).public) };
  return standin.control.createLegacyFile({ conversationId: conversation, recipients: recipients ?? [own] });
}

describe("file keys against the stand-in service", () => {
  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
    standin = await startStandin({ args: ["--migration-page-size", "2"] });
    set_service_base_url(standin.url);
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
    native.uninstall();
  });

  it("the sign-in key sequence registers this device's key and uploads its backup", async () => {
    hold_login_password(password);
    session = await auth.sign_in({
      account: "10001",
      password,
      deviceName: "Windows (live-test)",
      platform: "WINDOWS",
      deviceId: randomUUID(),
      proof: await auth.fresh_proof(),
    });
    const users = await standin.control.users();
    conversation = users.conversations.find((c) => c.memberIds.includes(session.user.id))!.id;
    await standin.control.resetCounters();
    const warn = vi.spyOn(console, "warn");
    await sign_in_key_sequence({
      userId: session.user.id,
      sessionId: session.sessionId,
      deviceId: session.deviceId,
      signal: new AbortController().signal,
    });
    expect(warn).not.toHaveBeenCalled();
    const counters = await standin.control.counters();
    expect([counters["GET /devices/key-backups"], counters["PUT /devices/key"], counters["PUT /devices/key-backup"]]).toEqual([1, 1, 1]);
    expect(counters["GET /files/key-migration"]).toBe(1);
    const device = (await standin.control.users()).users.flatMap((u) => u.devices).find((d) => d.id === session.deviceId)!;
    expect(device.publicKey).toBe(to_base64url((await get_device_key()).public));
  }, 30_000);

  it("a legacy file opens through get_file_key, the service then holds its key, and chunk 0 opens", async () => {
    const legacy = await legacy_file();
    const key = await get_file_key({ id: legacy.id, keyEnvelopes: legacy.keyEnvelopes }, session.deviceId);
    expect(to_base64url(key)).toBe(legacy.fileKey);
    await expect(api_request(`/files/${legacy.id}/key`)).resolves.toEqual({ fileKey: legacy.fileKey });
    const plain = await open_chunk(key, from_base64url(legacy.noncePrefix), 0, from_base64url(legacy.sealedChunk0));
    expect(to_base64url(plain)).toBe(legacy.plain);
  });

  it("a pass over pages of two hands over four keys and leaves the file of an unknown device pending", async () => {
    for (let i = 0; i < 4; i++) await legacy_file();
    const stranger = await generate_device_key();
    await legacy_file([{ deviceId: randomUUID(), publicKey: to_base64url(stranger.public) }]);
    await standin.control.resetCounters();
    const counts = await migrate_file_keys(session.deviceId, new AbortController().signal, { sessionId: session.sessionId });
    expect(counts).toEqual({ migrated: 4, pending: 1 });
    const counters = await standin.control.counters();
    expect(counters["GET /files/key-migration"]).toBe(3);
  }, 20_000);
});
