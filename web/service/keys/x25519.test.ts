import { createPrivateKey, createPublicKey, diffieHellman } from "node:crypto";
import { describe, expect, it } from "vitest";
import { has_small_order, x25519, x25519_invalid_key, x25519_invalid_point, x25519_public_key } from "./x25519";

const hex = (text: string) => new Uint8Array(Buffer.from(text, "hex"));
const pkcs8 = (secret: Uint8Array) => Buffer.concat([Buffer.from("302e020100300506032b656e04220420", "hex"), secret]);

const small_order = [
  "0000000000000000000000000000000000000000000000000000000000000000",
  "0100000000000000000000000000000000000000000000000000000000000000",
  "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
  "5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157",
  "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
];

describe("x25519", () => {
  it("matches the published test vectors, with secrets taken unclamped", async () => {
    // Scalar with its low and high bits set: the clamping must happen inside the operation.
    await expect(
      x25519(
        hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
        hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"),
      ),
    ).resolves.toEqual(hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
    await expect(x25519_public_key(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))).resolves.toEqual(
      hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"),
    );
  });

  it("derives the same public key and shared secret as node:crypto for random secrets", async () => {
    for (let round = 0; round < 10; round++) {
      const a = crypto.getRandomValues(new Uint8Array(32));
      const b = crypto.getRandomValues(new Uint8Array(32));
      const a_key = createPrivateKey({ key: pkcs8(a), format: "der", type: "pkcs8" });
      const b_key = createPrivateKey({ key: pkcs8(b), format: "der", type: "pkcs8" });
      const b_public = Buffer.from(createPublicKey(b_key).export({ format: "jwk" }).x!, "base64url");
      await expect(x25519_public_key(b)).resolves.toEqual(new Uint8Array(b_public));
      const expected = diffieHellman({ privateKey: a_key, publicKey: createPublicKey(b_key) });
      await expect(x25519(a, new Uint8Array(b_public))).resolves.toEqual(new Uint8Array(expected));
    }
  });

  it.each(small_order.flatMap((point) => [[point, false], [point, true]] as const))(
    "rejects the small-order point %s (top bit set: %s)",
    async (point, top_bit) => {
      const u = hex(point);
      if (top_bit) u[31]! |= 0x80;
      expect(has_small_order(u)).toBe(true);
      const secret = crypto.getRandomValues(new Uint8Array(32));
      // The table is right: the platform's own X25519 yields nothing usable for these points.
      const point_key = createPublicKey({ key: { kty: "OKP", crv: "X25519", x: Buffer.from(u).toString("base64url") }, format: "jwk" });
      expect(() => diffieHellman({ privateKey: createPrivateKey({ key: pkcs8(secret), format: "der", type: "pkcs8" }), publicKey: point_key })).toThrow();
      await expect(x25519(secret, u)).rejects.toThrow(x25519_invalid_point);
    },
  );

  it("does not reject ordinary points that merely look alike", () => {
    expect(has_small_order(hex("0900000000000000000000000000000000000000000000000000000000000000"))).toBe(false);
    expect(has_small_order(hex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b801"))).toBe(false);
  });

  it.each([
    ["a short secret", 31, 32],
    ["a long public key", 32, 33],
  ])("refuses %s", async (_name, secret_length, u_length) => {
    const u = new Uint8Array(u_length);
    u[0] = 9;
    await expect(x25519(new Uint8Array(secret_length), u)).rejects.toThrow(x25519_invalid_key);
  });
});

it("shows its user texts as written", () => {
  expect(x25519_invalid_key).toBe("X25519 密钥无效");
  expect(x25519_invalid_point).toBe("X25519 公钥无效");
});
