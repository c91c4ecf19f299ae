// Against a private stand-in service: device-key registration and key backups across two installations.
import { createDecipheriv, pbkdf2Sync, randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { requires_file } from "../client/test-requires";

// Each installation has its own key file; `current` is the one whose page runs.
const shells = vi.hoisted(() => ({ files: new Map<string, string | null>(), credential: null as string | null, current: "" }));
// Behind the contract-checked shell.
const native = install_fake_shell({ handled_only: true })
  .handle("load_identity_key", () => shells.files.get(shells.current) ?? null)
  .handle("save_identity_key", ({ args }) => {
    const { secret, public: pub } = args as { secret: string; public: string };
    shells.files.set(shells.current, `${secret}\n${pub}\n`);
    return null;
  })
  .handle("load_login_credential", () => shells.credential)
  .handle("save_login_credential", ({ args }) => {
    shells.credential = (args as { value: string }).value;
    return null;
  })
  .handle("clear_login_credential", () => {
    shells.credential = null;
    return null;
  });
// The page's IndexedDB store, per installation (the browser suite covers the real one).
const recovered = vi.hoisted(() => new Map<string, Map<string, Uint8Array>>());
vi.mock("./recovered-keys", () => ({
  store_recovered_key: async (user_id: string, device_id: string, secret: Uint8Array) => {
    const own = recovered.get(shells.current) ?? new Map<string, Uint8Array>();
    own.set(`${user_id}/${device_id}`, new Uint8Array(secret));
    recovered.set(shells.current, own);
  },
}));

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const have_standin = requires_file("The stand-in service", client_path);
type Standin = import("../../../tools/standin/client").Standin;
let standin: Standin;

const password = "demo-password-1";

/** A new page of the given installation: all module state is fresh, the key file is not. */
async function open_page(installation: string) {
  shells.current = installation;
  vi.resetModules();
  const page = {
    auth: await import("../client/auth"),
    api: await import("../client/api"),
    keys: await import("./identity-key"),
    backups: await import("./key-backups"),
    state: await import("../client/session-state"),
  };
  page.auth.install_session_store((await import("../client/native")).credential_store_adapter);
  (await import("../client/config")).set_service_base_url(standin.url);
  return page;
}

type Page = Awaited<ReturnType<typeof open_page>>;

async function sign_in(page: Page, device_id: string, typed: boolean, remember = false) {
  if (typed) page.backups.hold_login_password(password);
  return page.auth.sign_in({
    account: "10001",
    password,
    deviceName: "Windows (live-test)",
    platform: "WINDOWS",
    deviceId: device_id,
    proof: await page.auth.fresh_proof(),
    remember,
  });
}

/** The sign-in key steps of this area: recover, then register. */
async function key_steps(page: Page, session: { sessionId: string; user: { id: string } }) {
  const outcome = await page.backups.recover_key_backups(session.user.id, { sessionId: session.sessionId });
  const pair = await page.keys.register_device_key({ sessionId: session.sessionId });
  return { ...outcome, pair };
}

function open_with_node(backup: { salt: string; nonce: string; ciphertext: string }, typed: string): Buffer {
  // The full production count: the client's derivation must match it.
  const key = pbkdf2Sync(Buffer.from(typed, "utf8"), Buffer.from(backup.salt, "base64url"), 600_000, 32, "sha256");
  const sealed = Buffer.from(backup.ciphertext, "base64url");
  const decipher = createDecipheriv("aes-256-gcm", key, Buffer.from(backup.nonce, "base64url"));
  decipher.setAuthTag(sealed.subarray(32));
  return Buffer.concat([decipher.update(sealed.subarray(0, 32)), decipher.final()]);
}

async function backup_requests(): Promise<number> {
  const counters = await standin.control.counters();
  return (counters["PUT /devices/key-backup"] ?? 0) + (counters["GET /devices/key-backups"] ?? 0);
}

describe.skipIf(!have_standin)("device key and key backups against the stand-in service", () => {
  const device_a = randomUUID();
  let registered_a = "";
  const device_b = randomUUID();

  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
    standin = await startStandin();
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
    native.uninstall();
  });

  it("registers the device key and uploads a backup that the password opens at the production cost", async () => {
    const page = await open_page("A");
    const session = await sign_in(page, device_a, true);
    registered_a = session.deviceId;
    await standin.control.resetCounters();
    const { recovered: count, pair } = await key_steps(page, session);
    expect(count).toBe(0);
    const counters = await standin.control.counters();
    expect([counters["GET /devices/key-backups"], counters["PUT /devices/key"], counters["PUT /devices/key-backup"]]).toEqual([1, 1, 1]);

    const device = (await standin.control.users()).users.flatMap((u) => u.devices).find((d) => d.id === session.deviceId);
    expect(device?.publicKey).toBe(Buffer.from(pair.public).toString("base64url"));
    expect(shells.files.get("A")).toBe(
      `${Buffer.from(pair.secret).toString("base64url")}\n${Buffer.from(pair.public).toString("base64url")}\n`,
    );

    const { backups } = (await page.api.api_request("/devices/key-backups")) as {
      backups: { deviceId: string; version: number; salt: string; nonce: string; ciphertext: string }[];
    };
    const own = backups.find((b) => b.deviceId === session.deviceId)!;
    expect(own.version).toBe(1);
    expect(new Uint8Array(open_with_node(own, password))).toEqual(pair.secret);
  }, 30_000);

  it("another installation recovers the first one's secret for this account", async () => {
    const first = await open_page("A");
    const first_pair = await first.keys.get_device_key();
    const page = await open_page("B");
    const session = await sign_in(page, device_b, true);
    const { recovered: count, pair } = await key_steps(page, session);
    expect(count).toBe(1);
    expect(pair.public).not.toEqual(first_pair.public);
    const entries = recovered.get("B")!;
    const [[name, secret]] = [...entries];
    expect(name).toBe(`${session.user.id}/${registered_a}`);
    expect(secret).toEqual(first_pair.secret);

    // At the next sign-in with the password the list holds both backups.
    const again = await open_page("B");
    const next = await sign_in(again, device_b, true);
    await expect(again.backups.recover_key_backups(next.user.id)).resolves.toEqual({ recovered: 2 });
  }, 60_000);

  it("a session restored from the remembered login registers the public key and makes no backup request", async () => {
    const first = await open_page("A");
    await key_steps(first, await sign_in(first, device_a, true, true));
    expect(shells.credential).not.toBeNull();
    const page = await open_page("A");
    const session = (await page.auth.restore_session())!;
    expect(session.deviceId).toBe(registered_a);
    await standin.control.resetCounters();
    const { recovered: count } = await key_steps(page, session);
    expect(count).toBe(0);
    expect((await standin.control.counters())["PUT /devices/key"]).toBe(1);
    await expect(backup_requests()).resolves.toBe(0);
  }, 30_000);

  it("a sign-out lets the typed password go", async () => {
    const page = await open_page("A");
    await sign_in(page, device_a, true);
    await page.auth.sign_out();
    const later = await sign_in(page, device_a, false);
    await standin.control.resetCounters();
    await key_steps(page, later);
    await expect(backup_requests()).resolves.toBe(0);
  }, 30_000);

  it("a failed backup listing stops the key steps before the registration", async () => {
    const page = await open_page("A");
    const session = await sign_in(page, device_a, true);
    await standin.control.queueFailure({ path: "/devices/key-backups", status: 503, code: "unavailable" });
    await standin.control.resetCounters();
    await expect(key_steps(page, session)).rejects.toMatchObject({ status: 503, code: "unavailable" });
    const counters = await standin.control.counters();
    expect(counters["PUT /devices/key"] ?? 0).toBe(0);
    await standin.control.clearFailures();
  }, 30_000);
});
