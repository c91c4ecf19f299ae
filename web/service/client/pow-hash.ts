// SHA-256 for the proof-of-work search: the digest's first 32 bits of `prefix` followed by the
// decimal digits of a candidate, computed synchronously over buffers allocated once. The
// prefix's whole 64-byte blocks are absorbed once; each candidate compresses only the last one
// or two blocks, written in place. (A general hash object per candidate allocates and copies
// state, which made the search about twice as slow.)

const K = Int32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];

/** One compression of the 64 bytes of `block` at `offset` into `state` (8 words). */
function compress(state: Int32Array, block: Uint8Array, offset: number, w: Int32Array): void {
  for (let i = 0; i < 16; i++) {
    const j = offset + i * 4;
    w[i] = (block[j]! << 24) | (block[j + 1]! << 16) | (block[j + 2]! << 8) | block[j + 3]!;
  }
  for (let i = 16; i < 64; i++) {
    const a = w[i - 15]!;
    const b = w[i - 2]!;
    const s0 = ((a >>> 7) | (a << 25)) ^ ((a >>> 18) | (a << 14)) ^ (a >>> 3);
    const s1 = ((b >>> 17) | (b << 15)) ^ ((b >>> 19) | (b << 13)) ^ (b >>> 10);
    w[i] = (w[i - 16]! + s0 + w[i - 7]! + s1) | 0;
  }
  let a = state[0]!;
  let b = state[1]!;
  let c = state[2]!;
  let d = state[3]!;
  let e = state[4]!;
  let f = state[5]!;
  let g = state[6]!;
  let h = state[7]!;
  for (let i = 0; i < 64; i++) {
    const s1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const t1 = (h + s1 + ((e & f) ^ (~e & g)) + K[i]! + w[i]!) | 0;
    const s0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const t2 = (s0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
    h = g;
    g = f;
    f = e;
    e = (d + t1) | 0;
    d = c;
    c = b;
    b = a;
    a = (t1 + t2) | 0;
  }
  state[0] = (state[0]! + a) | 0;
  state[1] = (state[1]! + b) | 0;
  state[2] = (state[2]! + c) | 0;
  state[3] = (state[3]! + d) | 0;
  state[4] = (state[4]! + e) | 0;
  state[5] = (state[5]! + f) | 0;
  state[6] = (state[6]! + g) | 0;
  state[7] = (state[7]! + h) | 0;
}

/** The digests of `prefix` + the decimal digits of n, for one prefix and many n. */
export class NonceHasher {
  private readonly midstate = new Int32Array(8);
  private readonly state = new Int32Array(8);
  private readonly w = new Int32Array(64);
  /** The prefix's last partial block, then the digits and the padding: at most two blocks. */
  private readonly tail = new Uint8Array(128);
  private readonly tail_length: number;
  private readonly prefix_length: number;
  private readonly digits = new Uint8Array(20);

  constructor(prefix: Uint8Array) {
    this.midstate.set(INITIAL);
    const whole = prefix.length - (prefix.length % 64);
    for (let at = 0; at < whole; at += 64) compress(this.midstate, prefix, at, this.w);
    this.tail.set(prefix.subarray(whole));
    this.tail_length = prefix.length - whole;
    this.prefix_length = prefix.length;
  }

  /** The first 32 bits of SHA-256(prefix + decimal n), as a signed 32-bit integer. */
  first_word(n: number): number {
    const tail = this.tail;
    // The digits, most significant first.
    const digits = this.digits;
    let count = 0;
    do {
      digits[count++] = 48 + (n % 10);
      n = Math.floor(n / 10);
    } while (n > 0);
    let at = this.tail_length;
    while (count > 0) tail[at++] = digits[--count]!;
    const message_bytes = this.prefix_length + (at - this.tail_length);
    tail[at++] = 0x80;
    const end = at + 8 <= 64 ? 64 : 128;
    tail.fill(0, at, end - 4);
    // The message length in bits, big-endian, in the last 8 bytes (the high word stays 0
    // below 512 MiB).
    const bits = message_bytes * 8;
    tail[end - 4] = bits >>> 24;
    tail[end - 3] = (bits >>> 16) & 0xff;
    tail[end - 2] = (bits >>> 8) & 0xff;
    tail[end - 1] = bits & 0xff;
    const state = this.state;
    state.set(this.midstate);
    compress(state, tail, 0, this.w);
    if (end === 128) compress(state, tail, 64, this.w);
    return state[0]!;
  }

  /** The whole digest of prefix + decimal n (for checks; the search needs only the first word). */
  digest(n: number): Uint8Array {
    this.first_word(n);
    const out = new Uint8Array(32);
    for (let i = 0; i < 8; i++) {
      const word = this.state[i]!;
      out[i * 4] = word >>> 24;
      out[i * 4 + 1] = (word >>> 16) & 0xff;
      out[i * 4 + 2] = (word >>> 8) & 0xff;
      out[i * 4 + 3] = word & 0xff;
    }
    return out;
  }
}

/**
 * The first n in [from, to) whose digest has at least `difficulty` leading zero bits (at most
 * 32: the first word decides), or -1. The search loop of the worker and of the page's fallback.
 */
export function find_nonce(hasher: NonceHasher, difficulty: number, from: number, to: number): number {
  for (let n = from; n < to; n++) if (Math.clz32(hasher.first_word(n)) >= difficulty) return n;
  return -1;
}
