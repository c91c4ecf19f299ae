import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { NonceHasher } from "./pow-hash";

// Every prefix length around the block edges (where the digits and the padding spill into a
// second block), against node's SHA-256.
describe("NonceHasher", () => {
  const nonces = [0, 7, 9, 10, 99, 12345, 999_999, 1_000_000, 2 ** 31, 2 ** 32 + 5, Number.MAX_SAFE_INTEGER];
  it.each([0, 1, 30, 40, 46, 47, 54, 55, 56, 63, 64, 65, 100, 119, 127, 128, 200, 4097])(
    "matches node:crypto for a prefix of %i bytes",
    (length) => {
      const prefix = new TextEncoder().encode("讯".repeat(length).slice(0, length).padEnd(length, "x")).subarray(0, length);
      const hasher = new NonceHasher(prefix);
      for (const n of nonces) {
        const expected = createHash("sha256").update(prefix).update(String(n)).digest();
        expect(Buffer.from(hasher.digest(n)).toString("hex")).toBe(expected.toString("hex"));
        expect(hasher.first_word(n)).toBe(expected.readInt32BE(0));
      }
    },
  );
});
