// BLAKE3 over data that arrives in pieces (chunk and whole-file digests), in plain JavaScript:
// the page's policy allows no WebAssembly.
import { blake3 } from "@noble/hashes/blake3.js";

export interface Blake3Hasher {
  update(bytes: Uint8Array): Blake3Hasher;
  /** An independent copy of the running state. */
  clone(): Blake3Hasher;
  /** The 32-byte digest of everything given so far; the hasher takes no more input afterwards. */
  digest(): Uint8Array<ArrayBuffer>;
}

type NobleHasher = ReturnType<typeof blake3.create>;

function wrap(inner: NobleHasher): Blake3Hasher {
  const hasher: Blake3Hasher = {
    update(bytes) {
      inner.update(bytes);
      return hasher;
    },
    clone: () => wrap(inner.clone()),
    digest: () => inner.digest(),
  };
  return hasher;
}

export function incremental_blake3(): Blake3Hasher {
  return wrap(blake3.create({}));
}
