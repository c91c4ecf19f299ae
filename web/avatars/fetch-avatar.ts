// One avatar download: the service's address of the picture, then the picture itself, checked
// for scheme, type and size, read in pieces, its header checked, and returned as a JPEG data URL.
import { drawable_size } from "../files/image-header";
import { AvatarCache, AvatarUnavailable } from "./avatar-cache";

export const AVATAR_BYTE_LIMIT = 131_072;
export const AVATAR_TIMEOUT_MS = 10_000;

export interface FetchAvatarOptions {
  fetch?: typeof fetch;
  timeoutMs?: number;
}

function picture_url(reply: unknown): string {
  const url = reply !== null && typeof reply === "object" ? (reply as { url?: unknown }).url : undefined;
  if (typeof url !== "string") throw new Error("头像链接无效");
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error("头像链接无效");
  }
  if ((parsed.protocol !== "http:" && parsed.protocol !== "https:") || parsed.username || parsed.password) {
    throw new Error("头像链接无效");
  }
  return parsed.href;
}

function media_type(response: Response): string {
  return (response.headers.get("Content-Type") ?? "").split(";", 1)[0]!.trim().toLowerCase();
}

function declared_length_fits(response: Response): boolean {
  const text = response.headers.get("Content-Length");
  if (text === null) return true;
  if (!/^\s*\d+\s*$/.test(text)) return false;
  return Number(text) <= AVATAR_BYTE_LIMIT;
}

async function read_limited(body: ReadableStream<Uint8Array>): Promise<Uint8Array> {
  const reader = body.getReader();
  const pieces: Uint8Array[] = [];
  let total = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > AVATAR_BYTE_LIMIT) throw new Error("头像响应超出大小限制");
      pieces.push(value);
    }
  } finally {
    reader.releaseLock();
  }
  if (total === 0) throw new Error("头像响应为空");
  const bytes = new Uint8Array(total);
  let at = 0;
  for (const piece of pieces) {
    bytes.set(piece, at);
    at += piece.byteLength;
  }
  return bytes;
}

function jpeg_data_url(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
  }
  return `data:image/jpeg;base64,${btoa(binary)}`;
}

/** Downloads the picture at the service address `address` (API base + "/avatars/" + id). */
export async function fetch_avatar(address: string, options: FetchAvatarOptions = {}): Promise<string> {
  const get = options.fetch ?? fetch;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(new Error("头像下载超时")), options.timeoutMs ?? AVATAR_TIMEOUT_MS);
  const { signal } = controller;
  try {
    const link = await get(`${address}?delivery=url`, { credentials: "omit", signal });
    if (link.status === 404) throw new AvatarUnavailable("头像版本不存在");
    if (!link.ok) throw new Error("头像链接获取失败");
    let reply: unknown;
    try {
      reply = await link.json();
    } catch (error) {
      if (signal.aborted) throw signal.reason;
      throw new Error("头像链接无效");
    }
    const url = picture_url(reply);
    const picture = await get(url, { credentials: "omit", referrerPolicy: "no-referrer", signal });
    if (!picture.ok || !picture.body || media_type(picture) !== "image/jpeg" || !declared_length_fits(picture)) {
      throw new Error("头像响应无效");
    }
    const bytes = await read_limited(picture.body);
    // The page's decoder sniffs the bytes whatever the type says: a picture whose header declares
    // no readable size, or more pixels than the limit, is never drawn.
    if (!drawable_size(bytes)) throw new AvatarUnavailable("头像不可用");
    return jpeg_data_url(bytes);
  } catch (error) {
    // An abort surfaces as the time-out's own error, whichever step it interrupted.
    if (signal.aborted && error !== signal.reason && !(error instanceof AvatarUnavailable)) throw signal.reason;
    throw error;
  } finally {
    clearTimeout(timer);
    controller.abort();
  }
}

const page_cache = new AvatarCache((address) => fetch_avatar(address));

/** The picture of a service address: cached, shared with a download in flight, or downloaded. */
export function load_avatar(address: string): Promise<string> {
  return page_cache.load(address);
}

/** The cached picture of a service address, if any. */
export function cached_avatar(address: string): string | undefined {
  return page_cache.cached(address);
}

/** Drops a cached picture that did not decode; the address is left alone for 30 s. */
export function forget_avatar(address: string, data_url: string): void {
  page_cache.forget(address, data_url);
}
