// One chunk to or from object storage: a pre-signed URL from the API, then the bytes straight to
// or from that URL, without the service's credentials. Three attempts, each with a new URL.
import { api_request } from "../../service/client/api";
import { is_api_error } from "../../service/client/api-error";
import { timeout_error } from "../../service/client/timeout";
import {
  abort_error,
  missing_chunk_url_text,
  transfer_cancelled_text,
  upload_network_text,
  upload_timeout_text,
} from "./transfer-errors";

export const CHUNK_REQUEST_TIMEOUT_MS = 120_000;
const ATTEMPTS = 3;
const RETRIED_STATUSES = new Set([403, 409, 412]);
const STRIPPED_HEADERS = new Set(["authorization", "cookie"]);

export interface ChunkRequestOptions {
  /** "PUT" uploads `body`; anything else downloads. */
  method?: string;
  body?: BodyInit | Uint8Array<ArrayBuffer>;
  headers?: Record<string, string>;
  signal?: AbortSignal;
  credentials?: RequestCredentials;
  /** Test hook: the request time-out. */
  timeout_ms?: number;
}

interface ChunkUrlReply {
  url?: unknown;
  headers?: unknown;
  uploaded?: unknown;
}

export type ChunkProgress = (sent: number, total: number) => void;

/** The request signal: follows the caller for the whole request and body; the time-out only until `release`. */
function request_signal(caller: AbortSignal | undefined, ms: number): { signal: AbortSignal; release: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(timeout_error()), ms);
  const follow = () => controller.abort(caller!.reason);
  if (caller?.aborted) follow();
  else caller?.addEventListener("abort", follow, { once: true });
  return { signal: controller.signal, release: () => clearTimeout(timer) };
}

export async function transfer_chunk(path: string, options: ChunkRequestOptions = {}, on_progress?: ChunkProgress): Promise<Response> {
  const upload = (options.method ?? "GET").toUpperCase() === "PUT";
  const caller = options.signal;
  for (let attempt = 0; ; attempt++) {
    if (caller?.aborted) throw abort_error(transfer_cancelled_text);
    const last = attempt === ATTEMPTS - 1;
    let reply: ChunkUrlReply;
    try {
      const request: Parameters<typeof api_request>[1] = { method: upload ? "POST" : "GET" };
      if (caller) request.signal = caller;
      reply = ((await api_request(`${path}/url`, request)) ?? {}) as ChunkUrlReply;
    } catch (error) {
      // The service refused: another URL would not help. A network failure is tried again.
      if (is_api_error(error) || last || caller?.aborted) throw error;
      continue;
    }
    if (upload && reply.uploaded === true) return new Response(null, { status: 204 });
    if (typeof reply.url !== "string" || reply.url === "") throw new Error(missing_chunk_url_text);

    const headers: Record<string, string> = {};
    for (const [name, value] of Object.entries(options.headers ?? {})) {
      if (!STRIPPED_HEADERS.has(name.toLowerCase())) headers[name] = value;
    }
    if (upload && reply.headers && typeof reply.headers === "object") {
      for (const [name, value] of Object.entries(reply.headers as Record<string, unknown>)) {
        if (typeof value === "string") headers[name] = value;
      }
    }
    const { signal, release } = request_signal(caller, options.timeout_ms ?? CHUNK_REQUEST_TIMEOUT_MS);
    try {
      let response: Response;
      if (upload && on_progress) {
        // The request keeps its own time-out ("分片上传超时").
        const xhr: XhrOptions = { method: "PUT", body: options.body, headers, credentials: "omit" };
        if (caller) xhr.signal = caller;
        if (options.timeout_ms !== undefined) xhr.timeout_ms = options.timeout_ms;
        response = await xhr_upload(reply.url, xhr, on_progress);
      } else {
        const init: RequestInit = { method: upload ? "PUT" : "GET", headers, signal, credentials: "omit", cache: "no-store" };
        if (upload && options.body !== undefined) init.body = options.body as BodyInit;
        response = await fetch(reply.url, init);
      }
      const retry = RETRIED_STATUSES.has(response.status) || response.status >= 500;
      if (!retry || last || caller?.aborted) return response;
      await response.body?.cancel().catch(() => undefined);
    } catch (error) {
      if (last || caller?.aborted) throw error;
    } finally {
      release();
    }
  }
}

export interface XhrOptions {
  method?: string;
  body?: BodyInit | Uint8Array<ArrayBuffer> | undefined;
  headers?: Record<string, string>;
  signal?: AbortSignal;
  credentials?: RequestCredentials;
  timeout_ms?: number;
}

function parse_headers(raw: string): Headers {
  const headers = new Headers();
  for (const line of raw.trim().split(/[\r\n]+/)) {
    const at = line.indexOf(":");
    if (at > 0) headers.append(line.slice(0, at).trim(), line.slice(at + 1).trim());
  }
  return headers;
}

/** An upload through XMLHttpRequest, for its progress events. */
export function xhr_upload(url: string, options: XhrOptions, on_progress: ChunkProgress): Promise<Response> {
  return new Promise((resolve, reject) => {
    const signal = options.signal;
    if (signal?.aborted) {
      reject(abort_error(transfer_cancelled_text));
      return;
    }
    const xhr = new XMLHttpRequest();
    xhr.open(options.method ?? "PUT", url, true);
    xhr.responseType = "arraybuffer";
    xhr.timeout = options.timeout_ms ?? CHUNK_REQUEST_TIMEOUT_MS;
    xhr.withCredentials = options.credentials === "include";
    for (const [name, value] of Object.entries(options.headers ?? {})) xhr.setRequestHeader(name, value);
    const on_abort = () => xhr.abort();
    const settle = (done: () => void) => {
      signal?.removeEventListener("abort", on_abort);
      done();
    };
    xhr.upload.onprogress = (event) => on_progress(event.loaded, event.total);
    xhr.onload = () =>
      settle(() => {
        const no_body = xhr.status === 204 || xhr.status === 205 || xhr.status === 304;
        resolve(
          new Response(no_body ? null : (xhr.response as ArrayBuffer | null), {
            status: xhr.status,
            statusText: xhr.statusText,
            headers: parse_headers(xhr.getAllResponseHeaders()),
          }),
        );
      });
    xhr.ontimeout = () => settle(() => reject(new DOMException(upload_timeout_text, "TimeoutError")));
    xhr.onerror = () => settle(() => reject(new TypeError(upload_network_text)));
    xhr.onabort = () => settle(() => reject(abort_error(transfer_cancelled_text)));
    signal?.addEventListener("abort", on_abort, { once: true });
    xhr.send((options.body ?? null) as XMLHttpRequestBodyInit | null);
  });
}
