// The 1 GiB the file benches read from disk (bench/intake/page/content.ts makes the same bytes in
// the page): one 5 MiB piece of xorshift output repeated, cut at 1 GiB.
import { closeSync, openSync, writeSync } from "node:fs";

export const GIB = 2 ** 30;
const PIECE = 5 * 1024 * 1024;

export function writeContentFile(path) {
  const words = new Uint32Array(PIECE / 4);
  let x = 0x9e3779b9;
  for (let i = 0; i < words.length; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    words[i] = x >>> 0;
  }
  const piece = Buffer.from(words.buffer);
  const fd = openSync(path, "w");
  try {
    for (let at = 0; at < GIB; at += PIECE) writeSync(fd, piece, 0, Math.min(PIECE, GIB - at));
  } finally {
    closeSync(fd);
  }
}
