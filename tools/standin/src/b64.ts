/** Unpadded base64url, as every binary value travels in JSON. */
export function toB64url(bytes: Uint8Array): string {
  return Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64url");
}

/**
 * Strict decoder: base64url or standard base64, padding optional; anything else is null.
 * With `length` the decoded size must match exactly.
 */
export function fromB64(text: unknown, length?: number): Buffer | null {
  if (typeof text !== "string") return null;
  const bare = text.replace(/={1,2}$/, "");
  if (!/^[A-Za-z0-9_\-+/]*$/.test(bare) || bare.length % 4 === 1) return null;
  if (/[-_]/.test(bare) && /[+/]/.test(bare)) return null;
  const bytes = Buffer.from(bare.replace(/-/g, "+").replace(/_/g, "/"), "base64");
  if (length !== undefined && bytes.length !== length) return null;
  return bytes;
}
