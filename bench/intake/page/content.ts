// The benchmark's 1 GiB: one 5 MiB piece of xorshift output repeated, cut at 1 GiB. The runner
// (bench/content-file.mjs) writes the same bytes to disk for the handle sources.
export const GIB = 2 ** 30;
export const PIECE = 5 * 1024 * 1024;

export function piece(): Uint8Array<ArrayBuffer> {
  const words = new Uint32Array(PIECE / 4);
  let x = 0x9e3779b9;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  return new Uint8Array(words.buffer);
}
