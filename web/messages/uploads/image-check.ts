// The picture checks of conversations where the user may share only pictures, audio and video:
// the size read from the file's header (`sniff_image_size`), then the whole file checked and
// decoded (`validate_group_image`), one file at a time across the interface.
import { read_whole_file } from "../../files/intake/digest";
import type { FileSource } from "../../files/intake/sources";
import { READ_CHANGED } from "../../files/intake/sources";
import { sniff_image_size, type SniffedImage } from "../../files/image-header";

export { sniff_image_size, type SniffedImage } from "../../files/image-header";

export const IMAGE_CHECK_LIMIT = 32 * 1024 * 1024;
export const IMAGE_PIXEL_LIMIT = 24_000_000;
const HEADER_BYTES = 64 * 1024;

export const image_too_large_text = "群聊图片校验仅支持 32 MiB 以内的图片";
export const not_an_image_text = "该群仅允许分享有效的 JPEG、PNG、GIF 或 WebP 图片";
export const too_many_pixels_text = "群聊图片的像素数不能超过 2400 万";
export const undecodable_text = "图片无法解码，请选择有效的图片";
export const media_only_text = "本群仅允许普通成员分享图片、音频和视频";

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
