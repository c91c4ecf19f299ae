// The web-crypto suite, run in the program's WebKit: the interface's chunk cipher, key-envelope
// unwrapping and BLAKE3 against answers made independently (node:crypto, the official vectors).
import { from_base64url, to_base64url } from "../../../../web/service/client/base64url";
import { open_chunk, seal_chunk } from "../../../../web/service/keys/chunk-cipher";
import { file_key_undecryptable, unwrap_file_key_envelope } from "../../../../web/service/keys/file-keys";
import { incremental_blake3 } from "../../../../web/service/keys/incremental-blake3";
import vectors from "../../../fixtures/blake3/test_vectors.json";
import { type Case, check, rejection, run_suite } from "../../page-suite";

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

// Made with node:crypto: AES-256-GCM, IV = prefix + u32be(10), additional data "quorvin:10".
const chunk = {
  key: "gVXOY-UbM5neAkbcyHDm6FF-_AwDxjB6vVJRK-p7nzg",
  noncePrefix: "DkDVjv4zdF4",
  index: 10,
  plain: "6K6v5bKa5YiG5Z2XIGNodW5rIHRlbg",
  sealed: "Iiy43EcgYT1MxvVO3HXoe7qUw9sWBQIHi5qxM9IfUdlBEKE77A8",
};

// Made with node:crypto: X25519 with an ephemeral key, HKDF-SHA-256 (empty salt,
// "quorvin-file-key-v1"), AES-256-GCM.
const legacy = {
  deviceSecret: "uKEBvnKxa8FhgihBOUk_d_FVtCu1cC5whDY1r7eMk2Q",
  fileKey: "QkxaBS7DT0Kr5Nxf_wON_yHdIvmFy_eXlyNb6i502IE",
  envelope: {
    deviceId: "device-1",
    ephemeralPublicKey: "637Nfl5IHPCu1_xpM0InFxkr1BlyojXvQ8bw35dycGs",
    wrappedKey: "psJHSsdWPvMQs--hjlQ2L21XkOpl92XVo3_aFukG6h5rs2OTz1GJf6l7KHa0_Exo",
    nonce: "GzwmaqVtINS2rGa3",
  },
};

const cases: Case[] = [
  ["a chunk sealed by another client opens, and seals to the same bytes", async () => {
    const [key, prefix] = [from_base64url(chunk.key), from_base64url(chunk.noncePrefix)];
    const plain = await open_chunk(key, prefix, chunk.index, from_base64url(chunk.sealed));
    check(to_base64url(plain) === chunk.plain, `opened ${to_base64url(plain)}`);
    const sealed = await seal_chunk(key, prefix, chunk.index, plain);
    check(to_base64url(sealed) === chunk.sealed, `sealed ${to_base64url(sealed)}`);
    const wrong = await rejection(open_chunk(key, prefix, chunk.index + 1, from_base64url(chunk.sealed)));
    check(wrong instanceof DOMException && wrong.name === "OperationError", `another index: ${String(wrong)}`);
    const empty = await seal_chunk(key, prefix, 0, new Uint8Array(0));
    check(empty.length === 16, `an empty chunk sealed to ${empty.length} bytes`);
  }],

  ["an envelope made elsewhere unwraps; a small-order ephemeral key does not", async () => {
    const ring = { entries: [{ deviceId: "device-1", secret: from_base64url(legacy.deviceSecret) }], recovered: [] };
    const key = await unwrap_file_key_envelope({ id: "f1", keyEnvelopes: [legacy.envelope] }, ring);
    check(to_base64url(key) === legacy.fileKey, `unwrapped ${to_base64url(key)}`);
    const small = { ...legacy.envelope, ephemeralPublicKey: to_base64url(new Uint8Array(32)) };
    const refused = await rejection(unwrap_file_key_envelope({ id: "f1", keyEnvelopes: [small] }, ring));
    check(refused instanceof Error && refused.message === file_key_undecryptable, `small order: ${String(refused)}`);
  }],

  ["BLAKE3 of the official fixture matches its digest, whole, in pieces and through a clone", async () => {
    const largest = vectors.cases.find((c) => c.input_len === 102400)!;
    const part = vectors.cases.find((c) => c.input_len === 8192)!;
    const input = Uint8Array.from({ length: largest.input_len }, (_, i) => i % 251);
    const whole = hex(incremental_blake3().update(input).digest());
    check(whole === largest.hash.slice(0, 64), `whole: ${whole}`);
    const running = incremental_blake3();
    for (let at = 0; at < 8192; at += 1000) running.update(input.subarray(at, Math.min(at + 1000, 8192)));
    const copy = running.clone().update(input.subarray(8192));
    check(hex(copy.digest()) === largest.hash.slice(0, 64), "through a clone");
    check(hex(running.digest()) === part.hash.slice(0, 64), "the original after cloning");
  }],
];

run_suite(cases);
