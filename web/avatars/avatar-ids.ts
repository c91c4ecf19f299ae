// Avatar ids: the built-in pictures, the service's pictures and the fallback carried in an id.
import { api_base } from "../service/client/config";

/** The largest id the service hands out. */
export const MAX_AVATAR_ID = 2_147_483_647;
/** Ids from here on carry a built-in fallback picture in their low five bits. */
export const FALLBACK_BIT = 2 ** 30;
/** Group ids from here on may have a picture of their own at the service. */
export const FIRST_SERVICE_GROUP_AVATAR = FALLBACK_BIT + 1_025;
/** The file-transfer self-chat's own picture. */
export const FILE_TRANSFER_AVATAR = "/user-avatars/file-transfer-assistant.jpg";

const BUILTIN_USER_COUNT = 31;
const BUILTIN_GROUP_COUNT = 9;

function is_whole(id: number): boolean {
  return typeof id === "number" && Number.isInteger(id);
}

/** The built-in picture (1 to 31) that stands for `id` until, or instead of, the service's picture. */
export function builtin_avatar_index(id: number = 1): number {
  if (!is_whole(id)) return 1;
  if (id >= 1 && id <= BUILTIN_USER_COUNT) return id;
  if (id >= FALLBACK_BIT) return id % 32 || 1;
  return 1;
}

/** The built-in user picture of `id`. */
export function user_avatar_fallback(id: number = 1): string {
  return `/user-avatars/${builtin_avatar_index(id)}.jpg`;
}

/**
 * The picture's address: the service's for whole ids from 32 on, else the built-in picture.
 * An id that is no whole number from 1 up (0, negative, a fraction) gets its built-in fallback.
 */
export function avatar_url(id: number = 1, apiBase: string = api_base()): string {
  if (is_whole(id) && id >= 32) return `${apiBase}/avatars/${id}`;
  return user_avatar_fallback(id);
}

/** The service address of the picture, for whole ids from 32 to the largest id; else null. */
export function service_avatar_address(id: number, apiBase: string): string | null {
  if (!is_whole(id) || id < 32 || id > MAX_AVATAR_ID) return null;
  return `${apiBase}/avatars/${id}`;
}

/** A group's picture: the id to ask the service for (1 when it is not asked) and the fallback. */
export function group_avatar(id: number = 1): { serviceId: number; fallback: string } {
  const index = builtin_avatar_index(id);
  const fits = index <= BUILTIN_GROUP_COUNT;
  const asked = is_whole(id) && id >= FIRST_SERVICE_GROUP_AVATAR && fits;
  return { serviceId: asked ? id : 1, fallback: `/group-avatars/${fits ? index : 1}.jpg` };
}

/** The id in an address `apiBase + "/avatars/" + id`, or null when `src` is not such an address. */
export function avatar_id_of(src: string, apiBase: string): number | null {
  const prefix = `${apiBase}/avatars/`;
  if (!src.startsWith(prefix)) return null;
  const rest = src.slice(prefix.length);
  return /^\d+$/.test(rest) ? Number(rest) : Number.NaN;
}
