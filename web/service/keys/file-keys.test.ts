import { randomBytes } from "node:crypto";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../client/api-error";
import type { KeyEnvelope } from "../client/message-wire";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { set_service_base_url } from "../client/config";
import {
  file_key_missing,
  file_key_undecryptable,
  get_file_key,
  unwrap_file_key_envelope,
  type KeyRing,
} from "./file-keys";
import { reset_session, set_session_access, set_session_user_id } from "../client/session-state";
import { install_fake_fetch, json_reply, type FakeCall } from "../client/test-fetch";
import { key_file_text, node_device, node_envelope } from "../realtime/test-envelopes";

const own = node_device("device-own");
const old = node_device("device-old");
const stranger = node_device("device-stranger");

const keys = vi.hoisted(() => ({ file: "", recovered: [] as { deviceId: string; secret: Uint8Array }[], listed_for: [] as string[] }));
// The key file behind the contract-checked shell.
const shell = install_fake_shell().handle("load_identity_key", () => keys.file);
afterAll(() => shell.uninstall());
vi.mock("./recovered-keys", () => ({
  list_recovered_keys: async (user_id: string) => {
    keys.listed_for.push(user_id);
    return keys.recovered;
  },
}));

const file_key = new Uint8Array(randomBytes(32));
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");

function ring(...devices: (typeof own)[]): KeyRing {
  return { entries: devices.map((d) => ({ deviceId: d.deviceId, secret: d.secret.slice() })), recovered: [] };
}

function damaged(envelope: KeyEnvelope, field: keyof KeyEnvelope, bytes: Uint8Array): KeyEnvelope {
  return { ...envelope, [field]: b64(bytes) };
}

beforeEach(() => {
  keys.file = key_file_text(own);
  keys.recovered = [{ deviceId: old.deviceId, secret: old.secret.slice() }];
  keys.listed_for = [];
  set_service_base_url("http://127.0.0.1:9");
  reset_session();
  set_session_access("token-1", "session-1");
  set_session_user_id("user-1");
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("unwrap_file_key_envelope", () => {
  it("opens an envelope made with node:crypto", async () => {
    const file = { id: "f1", keyEnvelopes: [node_envelope(file_key, own)] };
    await expect(unwrap_file_key_envelope(file, ring(own))).resolves.toEqual(file_key);
  });

  const good = () => node_envelope(file_key, own);
  const wrapped = () => Buffer.from(good().wrappedKey, "base64url");
  it.each<[string, () => KeyEnvelope[], string]>([
    ["no envelope for a held device", () => [node_envelope(file_key, stranger)], file_key_missing],
    ["no envelopes at all", () => [], file_key_missing],
    ["a 47-byte wrapped key", () => [damaged(good(), "wrappedKey", wrapped().subarray(0, 47))], file_key_undecryptable],
    ["a small-order ephemeral key", () => [damaged(good(), "ephemeralPublicKey", Uint8Array.from({ length: 32 }, (_, i) => (i === 0 ? 1 : 0)))], file_key_undecryptable],
    ["an all-zero ephemeral key", () => [damaged(good(), "ephemeralPublicKey", new Uint8Array(32))], file_key_undecryptable],
    ["an 11-byte nonce", () => [damaged(good(), "nonce", new Uint8Array(11))], file_key_undecryptable],
    ["text that is not base64url", () => [{ ...good(), wrappedKey: "*not base64*" }], file_key_undecryptable],
    ["a tag that does not verify", () => [damaged(good(), "wrappedKey", wrapped().map((b, i) => (i === 47 ? b ^ 1 : b)))], file_key_undecryptable],
  ])("%s fails with its text", async (_name, envelopes, message) => {
    await expect(unwrap_file_key_envelope({ id: "f1", keyEnvelopes: envelopes() }, ring(own, old))).rejects.toThrow(message);
  });

  it("goes on to a recovered device when the own device's envelope fails", async () => {
    const broken = damaged(good(), "wrappedKey", wrapped().subarray(0, 47));
    const file = { id: "f1", keyEnvelopes: [node_envelope(file_key, stranger), broken, node_envelope(file_key, old)] };
    await expect(unwrap_file_key_envelope(file, ring(own, old))).resolves.toEqual(file_key);
  });

  it("reads a record without keyEnvelopes as one without envelopes", async () => {
    await expect(unwrap_file_key_envelope({ id: "f1" }, ring(own))).rejects.toThrow(file_key_missing);
    await expect(unwrap_file_key_envelope({ id: "f1", keyEnvelopes: null }, ring(own))).rejects.toThrow(file_key_missing);
  });
});

describe("get_file_key", () => {
  function service(key_reply: () => Response, put_status = 204) {
    return install_fake_fetch((call: FakeCall) => {
      if (call.method === "GET") return key_reply();
      return json_reply(put_status, put_status === 204 ? null : { error: "file_key_mismatch" });
    });
  }
  const pending = () => json_reply(409, { error: "file_key_migration_pending" });

  it("takes the key the service holds, without touching the device keys", async () => {
    const { calls } = service(() => json_reply(200, { fileKey: b64(file_key) }));
    await expect(get_file_key({ id: "f:1" }, own.deviceId, { sessionId: "session-1" })).resolves.toEqual(file_key);
    expect(calls.map((c) => [c.method, c.path])).toEqual([["GET", "/files/f%3A1/key"]]);
    expect(keys.listed_for).toEqual([]);
  });

  it.each([
    ["31 bytes", { fileKey: b64(file_key.subarray(0, 31)) }],
    ["no text", { fileKey: 7 }],
    ["no body", null],
  ])("a service key of %s fails with the service key's label and tries no unwrapping", async (_name, body) => {
    const { calls } = service(() => json_reply(200, body));
    await expect(get_file_key({ id: "f1", keyEnvelopes: [node_envelope(file_key, own)] }, own.deviceId)).rejects.toThrow(
      "服务端文件密钥无效，请让发送方重新发送文件",
    );
    expect(calls).toHaveLength(1);
    expect(keys.listed_for).toEqual([]);
  });

  it("unwraps a pending file with a recovered key, hands it over, and wipes the recovered secrets", async () => {
    const { calls } = service(pending);
    const recovered = keys.recovered[0]!.secret;
    const key = await get_file_key({ id: "f1", keyEnvelopes: [node_envelope(file_key, old)] }, own.deviceId);
    expect(key).toEqual(file_key);
    expect(calls.map((c) => [c.method, c.path, c.body])).toEqual([
      ["GET", "/files/f1/key", undefined],
      ["PUT", "/files/f1/key", { fileKey: b64(file_key) }],
    ]);
    expect(keys.listed_for).toEqual(["user-1"]);
    expect(recovered.every((b) => b === 0)).toBe(true);
  });

  it("a refused hand-over fails with the refusal and the opened key is wiped, never returned", async () => {
    const opened: ArrayBuffer[] = [];
    const decrypt = crypto.subtle.decrypt.bind(crypto.subtle);
    vi.spyOn(crypto.subtle, "decrypt").mockImplementation(async (...args) => {
      const plain = await decrypt(...args);
      opened.push(plain);
      return plain;
    });
    service(pending, 409);
    const recovered = keys.recovered[0]!.secret;
    const failure = await get_file_key({ id: "f1", keyEnvelopes: [node_envelope(file_key, own)] }, own.deviceId).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ status: 409, code: "file_key_mismatch" });
    expect(opened).toHaveLength(1);
    expect(new Uint8Array(opened[0]!).every((b) => b === 0)).toBe(true);
    expect(recovered.every((b) => b === 0)).toBe(true);
    // The device key is the page's and stays as it is.
    const { get_device_key } = await import("./identity-key");
    expect((await get_device_key()).secret).toEqual(own.secret);
  });

  it("passes other refusals on unchanged and refuses a bad file id before any request", async () => {
    const { calls } = service(() => json_reply(404, { error: "file_not_found" }));
    await expect(get_file_key({ id: "f1" }, own.deviceId)).rejects.toMatchObject({ status: 404, code: "file_not_found" });
    await expect(get_file_key({ id: "../f1" }, own.deviceId)).rejects.toMatchObject({ status: 400, code: "invalid_id" });
    expect(calls).toHaveLength(1);
  });

  it("a pending file with no envelope for a held device fails with its text after one request", async () => {
    const { calls } = service(pending);
    await expect(get_file_key({ id: "f1", keyEnvelopes: [node_envelope(file_key, stranger)] }, own.deviceId)).rejects.toThrow(
      file_key_missing,
    );
    expect(calls).toHaveLength(1);
  });
});

it("shows its user texts as written", () => {
  expect(file_key_missing).toBe("当前设备没有该文件的解密密钥，请让发送方重新发送");
  expect(file_key_undecryptable).toBe("文件密钥无法解密，请恢复原设备密钥或让发送方重新发送");
});
