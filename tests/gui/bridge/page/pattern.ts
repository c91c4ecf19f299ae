// The test pattern both sides compute: the byte at index i is (i * 31 + 7) & 0xff.

export function pattern(size: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i++) out[i] = (i * 31 + 7) & 0xff;
  return out;
}

export function patternMismatches(bytes: Uint8Array): number {
  let wrong = 0;
  for (let i = 0; i < bytes.length; i++) if (bytes[i] !== ((i * 31 + 7) & 0xff)) wrong++;
  return wrong;
}
