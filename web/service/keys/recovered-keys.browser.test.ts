// The recovered-key store in Chromium: real IndexedDB, the shell's sealing commands from a
// fake shell that keeps its key outside the store.
import { createPrivateKey, createPublicKey, randomBytes } from "node:crypto";
import type { BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { CHROMIUM_PATH, launch_chromium_profile, start_dev_server, without_packages, type ChromiumProfile, type DevServer } from "../../testing/dev-server";
import { requires_file } from "../client/test-requires";

let server: DevServer;
let context: BrowserContext;
let profile: ChromiumProfile;
let page: Page;
let base: string;

const hex = (bytes: Uint8Array | Buffer) => Buffer.from(bytes).toString("hex");

/** Stores the secrets (hex) in the page and answers the account's listing as [deviceId, hex]. */
async function store(user: string, device: string, secret_hex: string): Promise<void> {
  await page.evaluate(
    async ([u, d, s]) => {
      const bytes = new Uint8Array(s!.match(/../g)!.map((h) => parseInt(h, 16)));
      await window.keys.recovered.store_recovered_key(u!, d!, bytes);
    },
    [user, device, secret_hex],
  );
}

async function list(user: string): Promise<[string, string][]> {
  return page.evaluate(async (u) => {
    const found = await window.keys.recovered.list_recovered_keys(u);
    return found.map((k) => [k.deviceId, [...k.secret].map((b) => b.toString(16).padStart(2, "0")).join("")] as [string, string]);
  }, user);
}

/** Every entry of the store as the page's IndexedDB holds it. */
async function raw_entries(): Promise<{ key: string; value: unknown; kind: string }[]> {
  return page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        const open = indexedDB.open("quorvin-identity", 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const db = open.result;
          const found: { key: string; value: unknown; kind: string }[] = [];
          const cursor = db.transaction("keys").objectStore("keys").openCursor();
          cursor.onsuccess = () => {
            const at = cursor.result;
            if (!at) {
              db.close();
              return resolve(found);
            }
            const value = at.value as unknown;
            const is_key = value instanceof CryptoKey;
            found.push({
              key: String(at.key),
              kind: is_key ? `CryptoKey ${(value as CryptoKey).algorithm.name} extractable=${(value as CryptoKey).extractable}` : "value",
              value: is_key ? null : value,
            });
            at.continue();
          };
        };
      }),
  );
}

async function put_raw(key: string, value: unknown): Promise<void> {
  await page.evaluate(
    ([k, v]) =>
      new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("quorvin-identity", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("keys");
        open.onsuccess = () => {
          const tx = open.result.transaction("keys", "readwrite");
          tx.objectStore("keys").put(v, k as string);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      }),
    [key, value] as const,
  );
}

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("recovered keys in a browser", () => {
  beforeAll(async () => {
    profile = await launch_chromium_profile("quorvin-keys-");
    server = await start_dev_server(without_packages(profile.dir));
    base = server.url("service/test-pages/recovered-keys/index.html");
    context = profile.context;
  }, 60_000);

  afterAll(async () => {
    await server?.close();
    await profile?.close();
  });

  beforeEach(async () => {
    page = context.pages()[0] ?? (await context.newPage());
    await page.goto(base);
    await page.waitForFunction(() => document.title === "ready");
    await page.evaluate(
      () =>
        new Promise<void>((resolve, reject) => {
          const del = indexedDB.deleteDatabase("quorvin-identity");
          del.onsuccess = () => resolve();
          del.onerror = () => reject(del.error);
        }),
    );
  });

  it("an empty store, or one with only the plain-web key pair, lists nothing", async () => {
    await expect(list("user-a")).resolves.toEqual([]);
    await put_raw("x25519", { secret: "A".repeat(43), public: "A".repeat(43) });
    await expect(list("user-a")).resolves.toEqual([]);
  });

  it("keeps rings per account, in key order, one entry per device", async () => {
    const [a1, a2, a1_again, b1] = [randomBytes(32), randomBytes(32), randomBytes(32), randomBytes(32)];
    await store("user-a", "device-2", hex(a2));
    await store("user-a", "device-1", hex(a1));
    await store("user-b", "device-1", hex(b1));
    await store("user-a", "device-1", hex(a1_again));
    await expect(list("user-a")).resolves.toEqual([
      ["device-1", hex(a1_again)],
      ["device-2", hex(a2)],
    ]);
    await expect(list("user-b")).resolves.toEqual([["device-1", hex(b1)]]);
    await expect(list("user")).resolves.toEqual([]);
  });

  it("an account whose id starts like another's sees only its own ring", async () => {
    const [a, ab] = [randomBytes(32), randomBytes(32)];
    await store("a", "b:c", hex(a));
    await store("a:b", "c", hex(ab));
    await expect(list("a")).resolves.toEqual([["b:c", hex(a)]]);
    await expect(list("a:b")).resolves.toEqual([["c", hex(ab)]]);
  });

  it("keeps no secret and no key in the store: entries are the keyring protector's blobs", async () => {
    const secret = randomBytes(32);
    await store("user-a", "device-1", hex(secret));
    const entries = await raw_entries();
    expect(entries.map((e) => [e.key, e.kind])).toEqual([["recovered:user-a:device-1", "value"]]);
    expect(Object.keys(entries[0]!.value as object)).toEqual(["shellSealed"]);
    const text = JSON.stringify(entries);
    expect(text).not.toContain(secret.toString("base64url"));
    expect(text).not.toContain(secret.toString("base64"));
    expect(text).not.toContain(hex(secret));
  });

  it("an entry the keyring can never open again is kept aside, not listed and not deleted", async () => {
    await store("user-a", "device-1", hex(randomBytes(32)));
    const [before] = await raw_entries();
    await page.evaluate(() => window.keys.reset_keyring());
    await expect(list("user-a")).resolves.toEqual([]);
    const after = await raw_entries();
    expect(after).toHaveLength(1);
    expect(after[0]!.key).toMatch(/^unreadable:recovered:user-a:device-1:\d{4}-/);
    expect(after[0]!.value).toEqual(before!.value);
    const fresh = randomBytes(32);
    await store("user-a", "device-1", hex(fresh));
    await expect(list("user-a")).resolves.toEqual([["device-1", hex(fresh)]]);
  });

  it("an entry of the earlier form is resealed by the shell and the store's own key goes", async () => {
    const secret = randomBytes(32);
    await page.evaluate(async (s) => {
      const key = await crypto.subtle.generateKey({ name: "AES-GCM", length: 256 }, false, ["encrypt", "decrypt"]);
      const name = "recovered:user-a:device-1";
      const nonce = crypto.getRandomValues(new Uint8Array(12));
      const { from_base64url, to_base64url } = window.keys.base64url;
      const sealed = new Uint8Array(
        await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: new TextEncoder().encode(name) }, key, from_base64url(s)),
      );
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open("quorvin-identity", 1);
        open.onupgradeneeded = () => open.result.createObjectStore("keys");
        open.onsuccess = () => {
          const tx = open.result.transaction("keys", "readwrite");
          tx.objectStore("keys").put(key, "wrapping-key");
          tx.objectStore("keys").put({ nonce: to_base64url(nonce), sealed: to_base64url(sealed) }, name);
          tx.oncomplete = () => {
            open.result.close();
            resolve();
          };
          tx.onerror = () => reject(tx.error);
        };
      });
    }, secret.toString("base64url"));
    await expect(list("user-a")).resolves.toEqual([["device-1", hex(secret)]]);
    const entries = await raw_entries();
    expect(entries.map((e) => [e.key, Object.keys((e.value ?? {}) as object)])).toEqual([
      ["recovered:user-a:device-1", ["shellSealed"]],
    ]);
    await expect(list("user-a")).resolves.toEqual([["device-1", hex(secret)]]);
  });

  it("an entry moved to another account or device, or damaged, does not open and is passed over", async () => {
    const secret = randomBytes(32);
    await store("user-a", "device-1", hex(secret));
    await store("user-a", "device-2", hex(randomBytes(32)));
    const [entry] = (await raw_entries()).filter((e) => e.key === "recovered:user-a:device-1");
    await put_raw("recovered:user-b:device-1", entry!.value);
    await put_raw("recovered:user-a:device-3", entry!.value);
    await put_raw("recovered:user-a:device-2", { secret: secret.toString("base64url") });
    await expect(list("user-b")).resolves.toEqual([]);
    await expect(list("user-a")).resolves.toEqual([["device-1", hex(secret)]]);
  });

  it("two pages storing at once both keep their entries", async () => {
    const other = await context.newPage();
    await other.goto(base);
    await other.waitForFunction(() => document.title === "ready");
    const secrets = [randomBytes(32), randomBytes(32)];
    await Promise.all(
      [page, other].map((p, i) =>
        p.evaluate(
          async ([d, s]) => window.keys.recovered.store_recovered_key("user-a", d!, window.keys.base64url.from_base64url(s!)),
          [`device-${i}`, secrets[i]!.toString("base64url")],
        ),
      ),
    );
    await other.close();
    await expect(list("user-a")).resolves.toEqual([
      ["device-0", hex(secrets[0]!)],
      ["device-1", hex(secrets[1]!)],
    ]);
  });

  it("the browser's X25519 takes an unclamped secret and agrees with node:crypto", async () => {
    const secret = randomBytes(32);
    secret[0]! |= 7;
    secret[31]! |= 0x80;
    const der = Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), secret]);
    const expected = Buffer.from(
      createPublicKey(createPrivateKey({ key: der, format: "der", type: "pkcs8" })).export({ format: "jwk" }).x!,
      "base64url",
    );
    const got = await page.evaluate(async (s) => {
      const { from_base64url, to_base64url } = window.keys.base64url;
      return to_base64url(await window.keys.x25519.x25519_public_key(from_base64url(s)));
    }, secret.toString("base64url"));
    expect(got).toBe(expected.toString("base64url"));
  });
});
