// The small previews that travel with image and video messages, kept per source in a weak map
// so each vanishes with its source. Image sizes are read from the file's header before anything
// is decoded: a small file declaring a huge picture never reaches the decoder.
import { imageSize } from "image-size";
import { mp4_cover_art } from "./mp4-cover";
import type { FileSource } from "./sources";
import { PREVIEW_PIXEL_LIMIT } from "../image-header";

export interface PreviewInfo {
  /** Images: the whole file as read for the preview. */
  blob?: Blob;
  imageWidth: number;
  imageHeight: number;
  /** base64 JPEG without the "data:" prefix; "" when none fits. */
  imagePreview: string;
  /** Videos: the smaller JPEG. */
  compactPreview?: string;
  video?: boolean;
}

export const attachment_previews = new WeakMap<object, PreviewInfo>();

export const MAX_IMAGE_SIDE = 65_535;
/** Pictures above this many pixels get no preview: decoding them could take gigabytes. */
export { PREVIEW_PIXEL_LIMIT } from "../image-header";
export const IMAGE_PREVIEW_SIDE = 20;
export const IMAGE_PREVIEW_CHARS = 2_048;
export const VIDEO_PREVIEW_CHARS = 24_576;
export const VIDEO_COMPACT_CHARS = 4_096;
export const VIDEO_PLACEHOLDER: Readonly<PreviewInfo> = Object.freeze({ imageWidth: 320, imageHeight: 180, imagePreview: "", compactPreview: "", video: true });
export const VIDEO_COVER_TIMEOUT = "视频封面读取超时";
export const VIDEO_UNREADABLE = "无法读取视频封面";

const VIDEO_SIZES = [384, 320, 256, 192, 144, 112, 72, 36];
const HEADER_BYTES = 1024 * 1024;

/** The natural size of a decoded picture and what draws it. */
export interface DecodedImage {
  image: CanvasImageSource;
  width: number;
  height: number;
}

export interface ImagePreviewEnv {
  /** Decodes the picture behind an object URL. */
  decode(url: string): Promise<DecodedImage>;
  /** A JPEG data URL of the picture drawn at width × height over the background. */
  encode(image: CanvasImageSource, width: number, height: number, quality: number): string;
}

function load_image(url: string): Promise<DecodedImage> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.decoding = "async";
    img.onload = () => resolve({ image: img, width: img.naturalWidth, height: img.naturalHeight });
    img.onerror = () => reject(new Error("图片无法解码"));
    img.src = url;
  });
}

function canvas_jpeg(image: CanvasImageSource, width: number, height: number, quality: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) return "";
  context.fillStyle = "#e4e4e4";
  context.fillRect(0, 0, width, height);
  context.drawImage(image, 0, 0, width, height);
  return canvas.toDataURL("image/jpeg", quality);
}

export const browser_image_env: ImagePreviewEnv = { decode: load_image, encode: canvas_jpeg };

const JPEG_PREFIX = "data:image/jpeg;base64,";

/** The base64 part of a JPEG data URL; null for anything else. */
const jpeg_base64 = (url: string) => (url.startsWith(JPEG_PREFIX) ? url.slice(JPEG_PREFIX.length) : null);

/** A canvas size whose larger side is `side`, the other rounded and at least 1. */
export function fit_side(width: number, height: number, side: number): { width: number; height: number } {
  const scale = side / Math.max(width, height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The picture's size as its header states it; null when the header cannot be read. */
export async function header_size(blob: Blob): Promise<{ width: number; height: number } | null> {
  const read = async (end: number) => {
    try {
      const { width, height } = imageSize(new Uint8Array(await blob.slice(0, end).arrayBuffer()));
      return width && height ? { width, height } : null;
    } catch {
      return null;
    }
  };
  // Most headers sit in the first bytes; a JPEG's size may follow long metadata.
  return (await read(HEADER_BYTES)) ?? (blob.size > HEADER_BYTES ? read(blob.size) : null);
}

/** Records a 20-pixel JPEG of the image; failures leave no record and are not reported. */
export async function make_image_preview(source: FileSource, blob: Blob, url: string, env: ImagePreviewEnv = browser_image_env): Promise<void> {
  try {
    const declared = await header_size(blob);
    if (!declared || declared.width * declared.height > PREVIEW_PIXEL_LIMIT) return;
    const decoded = await env.decode(url);
    const { width, height } = decoded;
    if (width <= 0 || height <= 0 || Math.max(width, height) > MAX_IMAGE_SIDE) return;
    const size = fit_side(width, height, IMAGE_PREVIEW_SIDE);
    const base64 = jpeg_base64(env.encode(decoded.image, size.width, size.height, 0.65));
    attachment_previews.set(source, { blob, imageWidth: width, imageHeight: height, imagePreview: base64 !== null && base64.length <= IMAGE_PREVIEW_CHARS ? base64 : "" });
  } catch {
    // No preview: the attachment is sent without one.
  }
}

/** Moves the video to `seconds`; true once the seek ended with a frame to draw, within 1.2 s. */
export function seek_video(video: HTMLVideoElement, seconds: number): Promise<boolean> {
  return new Promise((resolve) => {
    const done = (ok: boolean) => {
      clearTimeout(timer);
      video.removeEventListener("seeked", on_seeked);
      video.removeEventListener("error", on_error);
      resolve(ok);
    };
    const on_seeked = () => done(video.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA);
    const on_error = () => done(false);
    const timer = setTimeout(() => done(false), 1_200);
    video.addEventListener("seeked", on_seeked);
    video.addEventListener("error", on_error);
    try {
      video.currentTime = seconds;
    } catch {
      done(false);
    }
  });
}

/** Waits for metadata or the first frame, at most 4 s. */
function wait_video(video: HTMLVideoElement, need: number): Promise<void> {
  if (video.readyState >= need) return Promise.resolve();
  if (video.error) return Promise.reject(new Error(VIDEO_UNREADABLE));
  return new Promise((resolve, reject) => {
    const events = ["loadedmetadata", "loadeddata", "canplay"] as const;
    const done = (error?: Error) => {
      clearTimeout(timer);
      for (const e of events) video.removeEventListener(e, on_ready);
      video.removeEventListener("error", on_error);
      if (error) reject(error);
      else resolve();
    };
    const on_ready = () => {
      if (video.readyState >= need) done();
    };
    const on_error = () => done(new Error(VIDEO_UNREADABLE));
    const timer = setTimeout(() => done(new Error(VIDEO_COVER_TIMEOUT)), 4_000);
    for (const e of events) video.addEventListener(e, on_ready);
    video.addEventListener("error", on_error);
  });
}

function new_canvas(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d");
  if (!context) throw new Error(VIDEO_UNREADABLE);
  return [canvas, context];
}

/**
 * Records the video's size and its two JPEG previews, from the file's cover art when it has one,
 * else from a frame about a tenth in. Throws when nothing can be read; what was recorded before stays.
 */
export async function video_preview(source: FileSource, blob: Blob): Promise<void> {
  const url = URL.createObjectURL(blob);
  const video = document.createElement("video");
  video.muted = true;
  video.playsInline = true;
  video.preload = "auto";
  let cover: ImageBitmap | null = null;
  try {
    const cover_search = mp4_cover_art(blob, (picture) => createImageBitmap(picture)).catch(() => null);
    video.src = url;
    cover = await cover_search;
    try {
      await wait_video(video, cover ? HTMLMediaElement.HAVE_METADATA : HTMLMediaElement.HAVE_CURRENT_DATA);
    } catch (error) {
      if (!cover) throw error;
    }
    const width = video.videoWidth || cover?.width || 0;
    const height = video.videoHeight || cover?.height || 0;
    if (width <= 0 || height <= 0 || Math.max(width, height) > MAX_IMAGE_SIDE) throw new Error(VIDEO_UNREADABLE);

    let picture: HTMLCanvasElement | null = null;
    if (!cover) {
      const size = fit_side(width, height, VIDEO_SIZES[0]!);
      const [canvas, context] = new_canvas(size.width, size.height);
      context.drawImage(video, 0, 0, size.width, size.height);
      // A recording still being written reports no finite duration: its first frame stands.
      if (Number.isFinite(video.duration) && video.duration > 0) {
        if (await seek_video(video, Math.min(1, video.duration * 0.1))) context.drawImage(video, 0, 0, size.width, size.height);
      }
      picture = canvas;
    }

    let image_preview = "";
    let compact_preview = "";
    for (const side of VIDEO_SIZES) {
      const size = fit_side(width, height, side);
      const [canvas, context] = new_canvas(size.width, size.height);
      if (cover) {
        // The cover cropped to the canvas's aspect ratio around its centre.
        const aspect = size.width / size.height;
        let sw = cover.width;
        let sh = cover.height;
        if (sw / sh > aspect) sw = sh * aspect;
        else sh = sw / aspect;
        context.drawImage(cover, (cover.width - sw) / 2, (cover.height - sh) / 2, sw, sh, 0, 0, size.width, size.height);
      } else if (picture) {
        context.drawImage(picture, 0, 0, size.width, size.height);
      }
      const base64 = jpeg_base64(canvas.toDataURL("image/jpeg", side >= 144 ? 0.78 : 0.65));
      if (base64 === null) continue;
      if (image_preview === "" && base64.length <= VIDEO_PREVIEW_CHARS) image_preview = base64;
      if (base64.length <= VIDEO_COMPACT_CHARS) {
        compact_preview = base64;
        break;
      }
    }
    attachment_previews.set(source, { imageWidth: width, imageHeight: height, imagePreview: image_preview, compactPreview: compact_preview, video: true });
  } finally {
    cover?.close();
    video.removeAttribute("src");
    video.load();
    URL.revokeObjectURL(url);
  }
}
