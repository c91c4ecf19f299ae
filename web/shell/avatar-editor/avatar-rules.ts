// The avatar editor's rules: the crop geometry, the file gate run before any decode, and the
// texts of its failures. Plain functions; the dialog and the drawing live beside them.
import { imageSize } from "image-size";
import { ApiError } from "../../service/client/api-error";

export type AvatarKind = "user" | "group";

export const AVATAR_OUTPUT_SIZE = 200;
export const AVATAR_PREVIEW_SIZE = 248;
export const GROUP_AVATAR_RADIUS = 0.18 * AVATAR_OUTPUT_SIZE;
export const AVATAR_FILE_LIMIT = 15 * 1024 * 1024;
export const AVATAR_FILE_TYPES = ["image/jpeg", "image/png", "image/webp"] as const;
export const AVATAR_PIXEL_LIMIT = 24_000_000;
export const AVATAR_JPEG_QUALITY = 0.9;
export const AVATAR_ZOOM_MIN = 1;
export const AVATAR_ZOOM_MAX = 4;
export const JPEG_DATA_PREFIX = "data:image/jpeg;base64,";
/** Built-in choices: user avatars 1 to 31, group avatars 1 to 9. */
export const BUILTIN_USER_AVATARS = 31;
export const BUILTIN_GROUP_AVATARS = 9;
/** Uploaded avatars: users from 32 up, groups from this id up. */
export const FIRST_CUSTOM_GROUP_AVATAR = 1_073_742_849;

export const avatar_errors = {
  file: "请选择 15 MB 以内的 JPG、PNG 或 WebP 图片。",
  pixels: "请选择不超过 2400 万像素的图片。",
  unreadable: "无法读取这张图片，请换一张试试。",
  permission: "你已无权修改群头像，请关闭窗口并刷新群资料。",
  invalid: "图片未通过校验，请重新选择并裁剪。",
  unavailable: "头像服务暂时不可用，请稍后重试。",
  general: "头像保存失败，请稍后重试。",
} as const;

export interface PictureSize {
  width: number;
  height: number;
}

/** The crop of a loaded picture: zoom 1 to 4 and the picture centre's offset from the crop's, in output pixels. */
export interface AvatarCrop {
  picture: PictureSize;
  zoom: number;
  x: number;
  y: number;
}

/** The picture's displayed size: at zoom 1 its shorter side just fills the crop. */
export function avatar_crop_geometry(picture: PictureSize, zoom: number): PictureSize {
  const scale = (AVATAR_OUTPUT_SIZE / Math.min(picture.width, picture.height)) * zoom;
  return { width: picture.width * scale, height: picture.height * scale };
}

/** Limits the offsets so that the crop square never leaves the picture. */
export function clamp_avatar_crop<T extends AvatarCrop>(crop: T): T {
  const shown = avatar_crop_geometry(crop.picture, crop.zoom);
  const limit_x = Math.max(0, (shown.width - AVATAR_OUTPUT_SIZE) / 2);
  const limit_y = Math.max(0, (shown.height - AVATAR_OUTPUT_SIZE) / 2);
  const clamp = (value: number, limit: number) => Math.min(limit, Math.max(-limit, value)) + 0;
  return { ...crop, x: clamp(crop.x, limit_x), y: clamp(crop.y, limit_y) };
}

/** A new zoom rescales the offsets by new / old, before clamping. */
export function rezoom_avatar_crop<T extends AvatarCrop>(crop: T, zoom: number): T {
  const next = Math.min(AVATAR_ZOOM_MAX, Math.max(AVATAR_ZOOM_MIN, zoom));
  const factor = next / crop.zoom;
  return { ...crop, zoom: next, x: crop.x * factor, y: crop.y * factor };
}

export function shift_avatar_crop<T extends AvatarCrop>(crop: T, dx: number, dy: number): T {
  return clamp_avatar_crop({ ...crop, x: crop.x + dx, y: crop.y + dy });
}

/** The shift of an arrow key (3 px, 15 with Shift), or null for other keys. */
export function arrow_shift(key: string, shift: boolean): [number, number] | null {
  const step = shift ? 15 : 3;
  switch (key) {
    case "ArrowLeft":
      return [-step, 0];
    case "ArrowRight":
      return [step, 0];
    case "ArrowUp":
      return [0, -step];
    case "ArrowDown":
      return [0, step];
    default:
      return null;
  }
}

/** A screen-pixel movement over the preview in canvas pixels. */
export function preview_scale(displayed_width: number): number {
  return displayed_width > 0 ? AVATAR_PREVIEW_SIZE / displayed_width : 1;
}

export function is_custom_avatar(kind: AvatarKind, id: number): boolean {
  return kind === "group" ? id >= FIRST_CUSTOM_GROUP_AVATAR : id >= BUILTIN_USER_AVATARS + 1;
}

export function builtin_avatar_ids(kind: AvatarKind): number[] {
  const count = kind === "group" ? BUILTIN_GROUP_AVATARS : BUILTIN_USER_AVATARS;
  return Array.from({ length: count }, (_, i) => i + 1);
}

/** The file's own checks: its size and declared type. */
export function avatar_file_refusal(file: { size: number; type: string }): string | null {
  if (file.size > AVATAR_FILE_LIMIT || !(AVATAR_FILE_TYPES as readonly string[]).includes(file.type)) return avatar_errors.file;
  return null;
}

const HEADER_TYPES = new Set(["jpg", "png", "webp"]);

/**
 * Reads the dimensions from the file's header, before anything is decoded: content that is not
 * JPEG, PNG or WebP (whatever the file's type says) or a header that cannot be read is refused as
 * unreadable, and a picture above 24,000,000 pixels as too large.
 */
export function avatar_header_refusal(bytes: Uint8Array): string | null {
  let size: { width?: number; height?: number; type?: string };
  try {
    size = imageSize(bytes);
  } catch {
    return avatar_errors.unreadable;
  }
  const { width, height, type } = size;
  if (!type || !HEADER_TYPES.has(type) || !width || !height) return avatar_errors.unreadable;
  return width * height > AVATAR_PIXEL_LIMIT ? avatar_errors.pixels : null;
}

export interface DecodedPicture extends PictureSize {
  close?: () => void;
}

export interface AvatarPickDeps<P extends DecodedPicture> {
  /** The file's bytes (at most 15 MiB once the file's checks passed). */
  read: (file: Blob) => Promise<Uint8Array>;
  decode: (file: Blob) => Promise<P>;
}

export type AvatarPickOutcome<P> = { picture: P } | { error: string } | { stale: true };

/**
 * One pick: the file's checks, the header, the decode and the pixel check after it. `current`
 * tells whether this pick is still the latest; a stale picture is released and dropped.
 */
export async function pick_avatar_picture<P extends DecodedPicture>(
  file: File,
  deps: AvatarPickDeps<P>,
  current: () => boolean,
): Promise<AvatarPickOutcome<P>> {
  try {
    const refused = avatar_file_refusal(file);
    if (refused) throw new Error(refused);
    const header = avatar_header_refusal(await deps.read(file));
    if (!current()) return { stale: true };
    if (header) throw new Error(header);
    const picture = await deps.decode(file);
    if (!current()) {
      picture.close?.();
      return { stale: true };
    }
    if (picture.width * picture.height > AVATAR_PIXEL_LIMIT) {
      picture.close?.();
      throw new Error(avatar_errors.pixels);
    }
    return { picture };
  } catch (error) {
    if (!current()) return { stale: true };
    const message = error instanceof Error ? error.message : "";
    return { error: message.startsWith("请") ? message : avatar_errors.unreadable };
  }
}

/** The editor's text for a failed save. */
export function avatar_save_error(error: unknown): string {
  if (error instanceof ApiError) {
    if (error.code === "group_permission_required") return avatar_errors.permission;
    if (error.code === "invalid_avatar") return avatar_errors.invalid;
    if (error.code === "avatar_upload_busy" || error.code === "avatar_unavailable") return avatar_errors.unavailable;
  }
  return avatar_errors.general;
}

/** The confirm button is disabled while reading, or without a crop when the selection is the avatar in use. */
export function avatar_confirm_disabled(state: { reading: boolean; saving: boolean; hasCrop: boolean; selected: number; current: number }): boolean {
  return state.saving || state.reading || (!state.hasCrop && state.selected === state.current);
}

/** The base64 data of a JPEG data address, or null for anything else. */
export function jpeg_base64(data_url: string): string | null {
  return data_url.startsWith(JPEG_DATA_PREFIX) ? data_url.slice(JPEG_DATA_PREFIX.length) : null;
}
