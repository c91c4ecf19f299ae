const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

/** A received image preview as an image address, only when it is plain base64 (never a remote address). */
export function safe_image_preview(value: unknown): string | null {
  return typeof value === "string" && BASE64.test(value) ? `data:image/jpeg;base64,${value}` : null;
}
