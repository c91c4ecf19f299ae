// What a picture's first bytes declare (`sniff_image_size`), and the size rules applied before
// any picture from elsewhere is drawn. The page's image decoder sniffs the bytes whatever type a
// sender names, so a few bytes declaring a huge picture would take gigabytes to draw: received
// pictures, avatars and the viewer show only pictures whose header is read and within
// `PREVIEW_PIXEL_LIMIT`, and a message's inline preview only a small JPEG.

/** Pictures above this many pixels are not decoded: drawing them could take gigabytes. */
export const PREVIEW_PIXEL_LIMIT = 24_000_000;
/** The longest inline preview a message may carry, in base64 characters. */
export const PREVIEW_MAX_CHARS = 24_576;
/** The largest side an inline preview may declare. */
export const PREVIEW_MAX_SIDE = 1_024;
/** The bytes read first for a header; a JPEG whose frame header lies further is read whole. */
export const HEADER_BYTES = 64 * 1024;

export interface SniffedImage {
  type: "image/png" | "image/gif" | "image/webp" | "image/jpeg";
  width: number;
  height: number;
}

const ascii = (bytes: Uint8Array, at: number, text: string): boolean => {
  if (bytes.length < at + text.length) return false;
  for (let i = 0; i < text.length; i++) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
};
const u16be = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const u16le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const u24le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);
const u32be = (b: Uint8Array, at: number) => ((b[at]! << 24) | (b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!) >>> 0;
const u32le = (b: Uint8Array, at: number) => (b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16) | (b[at + 3]! << 24)) >>> 0;

const PNG_SIGNATURE = [137, 80, 78, 71, 13, 10, 26, 10];

function sniff_jpeg(b: Uint8Array): SniffedImage | null {
  let at = 2;
  while (at < b.length) {
    if (b[at] !== 0xff) return null;
    // Fill bytes: any number of FF before the marker code.
    while (at < b.length && b[at] === 0xff) at++;
    if (at >= b.length) return null;
    const marker = b[at]!;
    at++;
    if (marker === 0xda || marker === 0xd9) return null;
    // Markers without a length.
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;
    if (at + 2 > b.length) return null;
    const length = u16be(b, at);
    if (length < 2 || at + length > b.length) return null;
    const frame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (frame) {
      if (length < 8) return null;
      return { type: "image/jpeg", height: u16be(b, at + 3), width: u16be(b, at + 5) };
    }
    at += length;
  }
  return null;
}

/** The picture's type and size from its first bytes; null when they name none. */
export function sniff_image_size(bytes: Uint8Array): SniffedImage | null {
  const b = bytes;
  if (b.length >= 24 && PNG_SIGNATURE.every((v, i) => b[i] === v) && ascii(b, 12, "IHDR")) {
    return { type: "image/png", width: u32be(b, 16), height: u32be(b, 20) };
  }
  if (b.length >= 10 && (ascii(b, 0, "GIF87a") || ascii(b, 0, "GIF89a"))) {
    return { type: "image/gif", width: u16le(b, 6), height: u16le(b, 8) };
  }
  if (b.length >= 30 && ascii(b, 0, "RIFF") && ascii(b, 8, "WEBP")) {
    if (ascii(b, 12, "VP8X")) return { type: "image/webp", width: 1 + u24le(b, 24), height: 1 + u24le(b, 27) };
    if (ascii(b, 12, "VP8L") && b[20] === 0x2f) {
      const word = u32le(b, 21);
      return { type: "image/webp", width: 1 + (word & 0x3fff), height: 1 + ((word >>> 14) & 0x3fff) };
    }
    if (ascii(b, 12, "VP8 ") && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) {
      return { type: "image/webp", width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
    }
    return null;
  }
  if (b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff) return sniff_jpeg(b);
  return null;
}

/** The size a picture's bytes declare, when it is readable, non-zero and within the pixel limit. */
export function drawable_size(bytes: Uint8Array): SniffedImage | null {
  const sniffed = sniff_image_size(bytes);
  if (!sniffed || sniffed.width <= 0 || sniffed.height <= 0) return null;
  return sniffed.width * sniffed.height <= PREVIEW_PIXEL_LIMIT ? sniffed : null;
}

const is_jpeg = (b: Uint8Array) => b.length >= 3 && b[0] === 0xff && b[1] === 0xd8 && b[2] === 0xff;

/** Whether a picture may be drawn: its header read (whole, for a JPEG with long metadata) and within the limit. */
export async function drawable_picture(blob: Blob): Promise<boolean> {
  const head = new Uint8Array(await blob.slice(0, HEADER_BYTES).arrayBuffer());
  if (drawable_size(head)) return true;
  if (!is_jpeg(head) || blob.size <= head.length || sniff_image_size(head)) return false;
  return drawable_size(new Uint8Array(await blob.arrayBuffer())) !== null;
}

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

function base64_bytes(text: string): Uint8Array | null {
  try {
    const binary = atob(text);
    const out = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
    return out;
  } catch {
    return null;
  }
}

/**
 * A message's inline preview as an image address: 1 to 24,576 base64 characters whose bytes are a
 * JPEG declaring at most 1,024 pixels a side; null for anything else (never a remote address).
 */
export function preview_jpeg_url(text: unknown): string | null {
  if (typeof text !== "string" || text.length < 1 || text.length > PREVIEW_MAX_CHARS || !BASE64.test(text)) return null;
  const bytes = base64_bytes(text);
  if (!bytes || !is_jpeg(bytes)) return null;
  const sniffed = sniff_image_size(bytes);
  if (!sniffed || sniffed.type !== "image/jpeg") return null;
  const fits = (side: number) => side >= 1 && side <= PREVIEW_MAX_SIDE;
  return fits(sniffed.width) && fits(sniffed.height) ? `data:image/jpeg;base64,${text}` : null;
}
