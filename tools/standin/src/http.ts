import type { IncomingMessage, ServerResponse } from "node:http";
import { ApiError, badRequest } from "./errors.ts";

export interface Ctx {
  req: IncomingMessage;
  method: string;
  /** Path below the API base, without the query. */
  path: string;
  query: URLSearchParams;
  /** Decoded captures of the route pattern. */
  params: string[];
  body: unknown;
}

export interface Reply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  raw?: Buffer;
  /** A body written piece by piece without a Content-Length (chunked). */
  stream?: Buffer[];
  /** The reply is held back this long before anything is sent. */
  delayMs?: number;
}

export type Handler = (ctx: Ctx) => Promise<Reply | void> | Reply | void;

interface Route {
  method: string;
  pattern: RegExp;
  handler: Handler;
}

/** Routes are matched against the path below the API base; captures are URI-decoded. */
export class Router {
  private routes: Route[] = [];

  add(method: string, pattern: string, handler: Handler): void {
    const source = pattern.replace(/:[a-zA-Z]+/g, "([^/]+)");
    this.routes.push({ method, pattern: new RegExp(`^${source}$`), handler });
  }

  match(method: string, path: string): { handler: Handler; params: string[] } | ApiError {
    let pathKnown = false;
    for (const route of this.routes) {
      const m = route.pattern.exec(path);
      if (!m) continue;
      pathKnown = true;
      if (route.method !== method) continue;
      try {
        return { handler: route.handler, params: m.slice(1).map((p) => decodeURIComponent(p)) };
      } catch {
        return badRequest("invalid_path", "请求路径无效");
      }
    }
    return pathKnown ? new ApiError(405, "method_not_allowed", "不支持的请求方法") : new ApiError(404, "not_found", "接口不存在");
  }
}

const BODY_LIMIT = 1 << 20;

/** Reads a JSON body; an empty body is null. Bodies must be declared as JSON. */
export async function readJsonBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  let size = 0;
  for await (const chunk of req) {
    size += (chunk as Buffer).length;
    if (size > BODY_LIMIT) throw new ApiError(413, "payload_too_large", "请求内容过大");
    chunks.push(chunk as Buffer);
  }
  if (size === 0) return null;
  const type = (req.headers["content-type"] ?? "").split(";")[0]!.trim().toLowerCase();
  if (type !== "application/json") throw new ApiError(415, "unsupported_media_type", "请求须为 JSON");
  try {
    return JSON.parse(Buffer.concat(chunks).toString("utf8"));
  } catch {
    throw badRequest("invalid_json", "请求内容不是有效的 JSON");
  }
}

export function writeReply(res: ServerResponse, reply: Reply, headers: Record<string, string>): void {
  const all: Record<string, string> = { ...headers, ...reply.headers };
  if (reply.stream) {
    res.writeHead(reply.status ?? 200, all);
    for (const piece of reply.stream) res.write(piece);
    res.end();
  } else if (reply.raw) {
    all["Content-Length"] = String(reply.raw.length);
    res.writeHead(reply.status ?? 200, all);
    res.end(reply.raw);
  } else if (reply.body === undefined) {
    res.writeHead(reply.status ?? 204, all);
    res.end();
  } else {
    all["Content-Type"] = "application/json; charset=utf-8";
    res.writeHead(reply.status ?? 200, all);
    res.end(JSON.stringify(reply.body));
  }
}

export const errorReply = (e: ApiError): Reply => ({ status: e.status, body: { error: e.code, message: e.message } });

// Small readers for request members; each refuses with a 400 naming the member.
export function obj(body: unknown): Record<string, unknown> {
  if (body === null || typeof body !== "object" || Array.isArray(body)) throw badRequest("invalid_request", "请求内容无效");
  return body as Record<string, unknown>;
}

export function str(o: Record<string, unknown>, key: string, code = "invalid_request"): string {
  const v = o[key];
  if (typeof v !== "string") throw badRequest(code, `缺少或无效的字段：${key}`);
  return v;
}

export function bool(o: Record<string, unknown>, key: string): boolean {
  const v = o[key];
  if (typeof v !== "boolean") throw badRequest("invalid_request", `缺少或无效的字段：${key}`);
  return v;
}

export function optStr(o: Record<string, unknown>, key: string): string | undefined {
  const v = o[key];
  if (v === undefined || v === null) return undefined;
  if (typeof v !== "string") throw badRequest("invalid_request", `无效的字段：${key}`);
  return v;
}
