// Picture bytes for tests: real JPEGs, and headers that declare a size without the pixels.
import jpeg from "jpeg-js";

const le16 = (v: number) => [v & 255, (v >>> 8) & 255];
const le32 = (v: number) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];
const be16 = (v: number) => [(v >>> 8) & 255, v & 255];
const be32 = (v: number) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

/** A real baseline JPEG of a flat picture. */
export function real_jpeg(width: number, height: number): Uint8Array<ArrayBuffer> {
  const data = new Uint8Array(width * height * 4).fill(180);
  return new Uint8Array(jpeg.encode({ data, width, height }, 50).data);
}

/** A lossless WebP of 33 bytes whose header declares width × height. */
export function webp_declaring(width: number, height: number): Uint8Array<ArrayBuffer> {
  const bits = ((width - 1) | ((height - 1) << 14)) >>> 0;
  const chunk = [0x2f, ...le32(bits), 0, 0, 0, 0, 0, 0, 0, 0];
  return new Uint8Array([...ascii("RIFF"), ...le32(4 + 8 + chunk.length), ...ascii("WEBP"), ...ascii("VP8L"), ...le32(chunk.length), ...chunk]);
}

export const png_declaring = (width: number, height: number) =>
  new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10, ...be32(13), ...ascii("IHDR"), ...be32(width), ...be32(height), 8, 6, 0, 0, 0, 0, 0, 0, 0]);

export const gif_declaring = (width: number, height: number) => new Uint8Array([...ascii("GIF89a"), ...le16(width), ...le16(height), 0, 0, 0]);

/** A JPEG start: APP0, then a baseline frame header declaring width × height. */
export const jpeg_declaring = (width: number, height: number) =>
  new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 16, ...ascii("JFIF"), 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xff, 0xc0, 0, 11, 8, ...be16(height), ...be16(width), 1, 1, 0x11, 0]);

export function base64_of(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary);
}

/** A real 200 × 150 JPEG as an inline preview. */
export const REAL_PREVIEW = base64_of(real_jpeg(200, 150));
