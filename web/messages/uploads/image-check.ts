// The picture checks of conversations where the user may share only pictures, audio and video:
// the size read from the file's header (`sniff_image_size`), then the whole file checked and
// decoded (`validate_group_image`), one file at a time across the interface.
import { read_whole_file } from "../../files/intake/digest";
import type { FileSource } from "../../files/intake/sources";
import { READ_CHANGED } from "../../files/intake/sources";

export const IMAGE_CHECK_LIMIT = 32 * 1024 * 1024;
export const IMAGE_PIXEL_LIMIT = 24_000_000;
const HEADER_BYTES = 64 * 1024;

export const image_too_large_text = "群聊图片校验仅支持 32 MiB 以内的图片";
export const not_an_image_text = "该群仅允许分享有效的 JPEG、PNG、GIF 或 WebP 图片";
export const too_many_pixels_text = "群聊图片的像素数不能超过 2400 万";
export const undecodable_text = "图片无法解码，请选择有效的图片";
export const media_only_text = "本群仅允许普通成员分享图片、音频和视频";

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

/** Decodes a picture; fails when it cannot be drawn. */
export type ImageDecoder = (blob: Blob) => Promise<void>;

const page_decoder: ImageDecoder = async (blob) => {
  const bitmap = await createImageBitmap(blob);
  bitmap.close();
};

export interface ValidatedImage {
  type: SniffedImage["type"];
  file: File;
}

let tail: Promise<unknown> = Promise.resolve();

/** Runs `job` after every check that started before it. */
function one_at_a_time<T>(job: () => Promise<T>): Promise<T> {
  const run = tail.then(job, job);
  tail = run.catch(() => undefined);
  return run;
}

const checked_abort = (signal: AbortSignal | undefined) => {
  if (signal?.aborted) throw signal.reason ?? new DOMException("已取消", "AbortError");
};

/** Checks a picture for an image-only conversation; answers its sniffed type and a file of that type. */
export function validate_group_image(source: FileSource, signal?: AbortSignal, decode: ImageDecoder = page_decoder): Promise<ValidatedImage> {
  return one_at_a_time(async () => {
    checked_abort(signal);
    if (source.size > IMAGE_CHECK_LIMIT) throw new Error(image_too_large_text);
    const head = new Uint8Array(await source.slice(0, Math.min(source.size, HEADER_BYTES)).arrayBuffer());
    let sniffed = sniff_image_size(head);
    if (!sniffed && !(head[0] === 0xff && head[1] === 0xd8)) throw new Error(not_an_image_text);
    checked_abort(signal);
    const whole = await read_whole_file(source);
    if (whole.size !== source.size) throw new Error(READ_CHANGED);
    // A JPEG whose frame header lies beyond the first 64 KiB is read whole.
    if (!sniffed) sniffed = sniff_image_size(new Uint8Array(await whole.arrayBuffer()));
    if (!sniffed) throw new Error(not_an_image_text);
    // A zero side names no picture at all, not a large one.
    if (sniffed.width === 0 || sniffed.height === 0) throw new Error(not_an_image_text);
    if (sniffed.width * sniffed.height > IMAGE_PIXEL_LIMIT) throw new Error(too_many_pixels_text);
    checked_abort(signal);
    try {
      await decode(whole);
    } catch {
      throw new Error(undecodable_text);
    }
    const file = new File([whole], source.name, { type: sniffed.type, lastModified: source.lastModified ?? Date.now() });
    return { type: sniffed.type, file };
  });
}

export interface ImageCheckSubject {
  /** The session is marked validated. */
  validated?: boolean;
  sessionMime?: string;
  sourceType?: string;
  memberMime?: string;
  voice?: boolean;
}

/** Whether a file of an image-only conversation must pass `validate_group_image`; throws the group rule for other types. */
export function needs_image_check(subject: ImageCheckSubject): boolean {
  if (subject.validated) return false;
  const type = subject.sessionMime || subject.sourceType || subject.memberMime || (subject.voice ? "audio/mpeg" : "");
  if (!type) return true;
  const major = type.split("/")[0]!.toLowerCase();
  if (major === "image") return true;
  if (major === "audio" || major === "video") return false;
  throw new Error(media_only_text);
}
