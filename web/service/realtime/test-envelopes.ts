// Test helper: device keys and legacy file-key envelopes made with node:crypto, independently of
// the client's own code.
import { createCipheriv, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes, type KeyObject } from "node:crypto";

export interface NodeDevice {
  deviceId: string;
  secret: Uint8Array;
  public: Uint8Array;
  privateKey: KeyObject;
}

const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");

export function node_device(deviceId: string): NodeDevice {
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  const jwk = privateKey.export({ format: "jwk" });
  return {
    deviceId,
    secret: new Uint8Array(Buffer.from(jwk.d!, "base64url")),
    public: new Uint8Array(Buffer.from(publicKey.export({ format: "jwk" }).x!, "base64url")),
    privateKey,
  };
}

/** The key-file text of a device, as the shell stores it. */
export function key_file_text(device: NodeDevice): string {
  return `${b64(device.secret)}\n${b64(device.public)}\n`;
}

/** The file key wrapped for one device: X25519 with a fresh ephemeral key, HKDF-SHA-256, AES-256-GCM. */
export function node_envelope(file_key: Uint8Array, device: NodeDevice) {
  const ephemeral = generateKeyPairSync("x25519");
  const recipient = createPublicKey({ key: { kty: "OKP", crv: "X25519", x: b64(device.public) }, format: "jwk" });
  const shared = diffieHellman({ privateKey: ephemeral.privateKey, publicKey: recipient });
  const key = Buffer.from(hkdfSync("sha256", shared, Buffer.alloc(0), "quorvin-file-key-v1", 32));
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  const wrapped = Buffer.concat([cipher.update(file_key), cipher.final(), cipher.getAuthTag()]);
  return {
    deviceId: device.deviceId,
    ephemeralPublicKey: ephemeral.publicKey.export({ format: "jwk" }).x!,
    wrappedKey: b64(wrapped),
    nonce: b64(nonce),
  };
}
