// Hands the key-store modules to the browser suite, over a fake shell whose two sealing
// commands stand in for the keyring's data protector: its key lives in localStorage (outside
// the page's IndexedDB, as the keyring is outside the data folder) and `reset_keyring` replaces it.
import { install_fake_shell } from "../../../bridge/native-bridge.fake";
import * as base64url from "../../client/base64url";
import * as recovered from "../../keys/recovered-keys";
import * as x25519 from "../../keys/x25519";

const keyring_entry = "test-keyring-key";

function keyring_bytes(): Uint8Array<ArrayBuffer> {
  let text = localStorage.getItem(keyring_entry);
  if (!text) {
    text = base64url.to_base64url(crypto.getRandomValues(new Uint8Array(32)));
    localStorage.setItem(keyring_entry, text);
  }
  return new Uint8Array(base64url.from_base64url(text));
}

async function key_id(raw: Uint8Array<ArrayBuffer>): Promise<string> {
  return base64url.to_base64url(new Uint8Array(await crypto.subtle.digest("SHA-256", raw)).slice(0, 8));
}

function bound(args: { userId: string; deviceId: string }): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(`recovered-key\0${args.userId.length}:${args.userId}${args.deviceId}`);
}

const shell = install_fake_shell();
shell.handle("seal_recovered_key", async ({ args }) => {
  const a = args as { userId: string; deviceId: string; secret: string };
  const raw = keyring_bytes();
  const key = await crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt"]);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const sealed = new Uint8Array(
    await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: bound(a) }, key, new Uint8Array(base64url.from_base64url(a.secret))),
  );
  return `${await key_id(raw)}.${base64url.to_base64url(nonce)}.${base64url.to_base64url(sealed)}`;
});
shell.handle("open_recovered_key", async ({ args }) => {
  const a = args as { userId: string; deviceId: string; sealed: string };
  const [id, nonce, sealed] = a.sealed.split(".");
  const raw = keyring_bytes();
  if (id !== (await key_id(raw))) return null;
  const key = await crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["decrypt"]);
  try {
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: new Uint8Array(base64url.from_base64url(nonce ?? "")), additionalData: bound(a) },
      key,
      new Uint8Array(base64url.from_base64url(sealed ?? "")),
    );
    return base64url.to_base64url(new Uint8Array(plain));
  } catch {
    throw "受保护数据已损坏或无法解密";
  }
});

/** A keyring whose key was replaced (reset, a home folder copied elsewhere). */
function reset_keyring(): void {
  localStorage.setItem(keyring_entry, base64url.to_base64url(crypto.getRandomValues(new Uint8Array(32))));
}

keyring_bytes();

declare global {
  interface Window {
    keys: {
      base64url: typeof base64url;
      recovered: typeof recovered;
      x25519: typeof x25519;
      reset_keyring: typeof reset_keyring;
    };
  }
}

window.keys = { base64url, recovered, x25519, reset_keyring };
document.title = "ready";
