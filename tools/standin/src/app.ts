import type { IncomingMessage, ServerResponse } from "node:http";
import { Clock } from "./clock.ts";
import { originAllowed, type Options } from "./config.ts";
import { ApiError } from "./errors.ts";
import { errorReply, readJsonBody, Router, writeReply, type Ctx, type Reply } from "./http.ts";

import { PowIssuer } from "./pow.ts";
import { RealtimeHub } from "./realtime.ts";
import { requireBearer, Sessions, type Authed } from "./sessions.ts";
import type { Store } from "./model.ts";
import { registerAuthRoutes } from "./routes/auth.ts";
import { registerRegistrationRoutes } from "./routes/registration.ts";
import { registerAccountRoutes } from "./routes/account.ts";
import { registerKeyRoutes } from "./routes/keys.ts";
import { registerConversationRoutes } from "./routes/conversations.ts";
import { registerMessageRoutes } from "./routes/messages.ts";
import { registerContactRoutes } from "./routes/contacts.ts";
import { registerGroupRoutes } from "./routes/groups.ts";
import { registerInvitationRoutes } from "./routes/invitations.ts";
import { registerReactionRoutes } from "./routes/reactions.ts";
import { registerPinRoutes } from "./routes/pins.ts";
import { registerControlRoutes } from "./routes/control.ts";
import { registerRetentionRoutes } from "./routes/retention.ts";
import { registerFileRoutes } from "./routes/files.ts";
import { registerLanControlRoutes, registerLanRoutes } from "./routes/lan.ts";
import { LanPresence } from "./lan.ts";
import { StorageService } from "./storage.ts";
import { tokenKey } from "./sessions.ts";
import type { CannedFailure, RouteContext } from "./route-context.ts";


/** Thrown after a handler ran whose reply must not reach the client. */
class DroppedReply {}

export const API_PREFIX = "/api";
const CONTROL_PREFIX = "/__control";

/** "*" alone matches every path; elsewhere "*" stands for one segment. A pattern with "?" also compares the query. */
export function pathMatches(pattern: string, path: string, search: string): boolean {
  if (pattern === "*") return true;
  const [patternPath, patternQuery] = pattern.split("?", 2) as [string, string | undefined];
  if (patternQuery !== undefined && `?${patternQuery}` !== search) return false;
  if (patternPath === path) return true;
  const want = patternPath.split("/");
  const got = path.split("/");
  return want.length === got.length && want.every((segment, i) => segment === "*" ? got[i] !== "" : segment === got[i]);
}

/** The whole service: state, routing, CORS, canned failures and counters. */
export class App implements RouteContext {
  readonly clock: Clock;
  readonly sessions: Sessions;
  readonly pow: PowIssuer;
  readonly hub: RealtimeHub;
  readonly storage: StorageService;
  readonly lan: LanPresence;
  readonly failures: CannedFailure[] = [];
  readonly counters = new Map<string, number>();
  /** session id -> its own counters (requests carrying that session's access token). */
  readonly sessionCounters = new Map<string, Map<string, number>>();
  private api = new Router();
  private control = new Router();
  /** While set, history searches answer `indexing`. */
  searchIndexing = false;
  /** Test hooks of self sign-up: openings that refuse a correct proof, a claim committed then answered 503. */
  readonly registrationHooks = { refuseProofs: 0, commitThenFail: false };
  /** Set once listening: the service's own base URL (avatars link back to it). */
  baseUrl = "";

  constructor(
    readonly store: Store,
    readonly options: Options,
  ) {
    this.clock = new Clock(options.clockOffsetMs);
    this.sessions = new Sessions(store, this.clock, options, (s) => this.hub.closeSession(s.id));
    this.pow = new PowIssuer(this.clock, () => this.options.powDifficulty, options.powTtlSeconds);
    this.lan = new LanPresence(this.clock);
    this.hub = new RealtimeHub(this.sessions, store, options, this.lan);
    this.storage = new StorageService(store, this.clock, options.storageUrlTtlSeconds, options.quiet);
    registerAuthRoutes(this.api, this);
    registerRegistrationRoutes(this.api, this);
    registerAccountRoutes(this.api, this);
    registerKeyRoutes(this.api, this);
    // After the key routes: "/files/key-migration" must not be read as a file id.
    registerFileRoutes(this.api, this);
    registerConversationRoutes(this.api, this);
    registerMessageRoutes(this.api, this);
    registerContactRoutes(this.api, this);
    registerGroupRoutes(this.api, this);
    registerInvitationRoutes(this.api, this);
    registerRetentionRoutes(this.api, this);
    registerReactionRoutes(this.api, this);
    registerPinRoutes(this.api, this);
    registerLanRoutes(this.api, this);
    registerControlRoutes(this.control, this);
    registerLanControlRoutes(this.control, this);
  }

  auth(ctx: Ctx): Authed {
    return requireBearer(ctx.req.headers.authorization, this.sessions);
  }

  private corsHeaders(origin: string | undefined): Record<string, string> {
    const headers: Record<string, string> = {
      "X-Quorvin-Time": this.clock.iso(),
      "Cache-Control": "no-store",
      Vary: "Origin",
    };
    if (origin && originAllowed(origin, this.options.allowedOrigins)) {
      headers["Access-Control-Allow-Origin"] = origin;
      headers["Access-Control-Allow-Credentials"] = "true";
      headers["Access-Control-Expose-Headers"] = "X-Quorvin-Time";
    }
    return headers;
  }

  async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const started = Date.now();
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = req.method ?? "GET";
    const origin = req.headers.origin;
    let reply: Reply;
    try {
      reply = await this.route(req, method, url, origin);
    } catch (e) {
      if (e instanceof DroppedReply) {
        res.destroy();
        return;
      }
      if (e instanceof ApiError) reply = errorReply(e);
      else {
        console.error("standin: internal error:", e instanceof Error ? e.stack : e);
        reply = errorReply(new ApiError(500, "internal_error", "服务内部错误"));
      }
    }
    if (reply.delayMs && reply.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, reply.delayMs));
    // Headers are built after the handler so that X-Quorvin-Time follows a clock change.
    if (res.destroyed) return;
    writeReply(res, reply, this.corsHeaders(origin));
    if (!this.options.quiet) {
      // Only method, path and status: request bodies carry passwords and tokens.
      console.log(`${method} ${url.pathname} ${res.statusCode} ${Date.now() - started}ms`);
    }
  }

  private async route(req: IncomingMessage, method: string, url: URL, origin: string | undefined): Promise<Reply> {
    if (origin && !originAllowed(origin, this.options.allowedOrigins)) {
      throw new ApiError(403, "origin_not_allowed", "不允许的来源");
    }
    if (method === "OPTIONS") {
      return {
        status: 204,
        headers: {
          "Access-Control-Allow-Methods": "GET, POST, PUT, PATCH, DELETE",
          "Access-Control-Allow-Headers": "Authorization, Content-Type",
          "Access-Control-Max-Age": "600",
        },
      };
    }
    let router: Router;
    let path: string;
    if (url.pathname === API_PREFIX || url.pathname.startsWith(`${API_PREFIX}/`)) {
      router = this.api;
      path = url.pathname.slice(API_PREFIX.length);
      this.count(method, path, req.headers.authorization);
      const canned = this.takeFailure(method, path, url.search);
      if (canned?.dropReply) {
        const match = this.api.match(method, path);
        if (match instanceof ApiError) throw match;
        const body = method === "POST" || method === "PUT" || method === "PATCH" || method === "DELETE" ? await readJsonBody(req) : null;
        await match.handler({ req, method, path, query: url.searchParams, params: match.params, body });
        throw new DroppedReply();
      }
      if (canned) {
        if (canned.delayMs > 0) await new Promise((resolve) => setTimeout(resolve, canned.delayMs));
        if (canned.error) throw canned.error;
        if (canned.reply) return canned.reply;
      }
    } else if (url.pathname.startsWith(`${CONTROL_PREFIX}/`) && this.options.control) {
      router = this.control;
      path = url.pathname.slice(CONTROL_PREFIX.length);
    } else {
      throw new ApiError(404, "not_found", "接口不存在");
    }
    const match = router.match(method, path);
    if (match instanceof ApiError) throw match;
    const body = method === "POST" || method === "PUT" || method === "PATCH" || method === "DELETE" ? await readJsonBody(req) : null;
    const ctx: Ctx = { req, method, path, query: url.searchParams, params: match.params, body };
    return (await match.handler(ctx)) ?? {};
  }

  count(method: string, path: string, authorization?: string): void {
    const key = `${method} ${path}`;
    this.counters.set(key, (this.counters.get(key) ?? 0) + 1);
    const token = /^Bearer ([A-Za-z0-9_-]+)$/.exec(authorization ?? "")?.[1];
    const sessionId = token === undefined ? undefined : this.store.accessTokens.get(tokenKey(token))?.sessionId;
    if (sessionId === undefined) return;
    let own = this.sessionCounters.get(sessionId);
    if (!own) this.sessionCounters.set(sessionId, (own = new Map()));
    own.set(key, (own.get(key) ?? 0) + 1);
  }

  private takeFailure(method: string, path: string, search: string): { error: ApiError | null; reply: Reply | null; delayMs: number; dropReply: boolean } | null {
    const index = this.failures.findIndex((f) => pathMatches(f.path, path, search) && (f.method === null || f.method === method));
    if (index < 0) return null;
    const failure = this.failures[index]!;
    if (failure.remaining > 0 && --failure.remaining === 0) this.failures.splice(index, 1);
    // A 2xx status with a body is a canned answer in place of the real one.
    const canned = failure.status !== null && failure.status < 300;
    const error = failure.status === null || canned ? null : new ApiError(failure.status, failure.code, failure.message);
    const reply = canned ? { status: failure.status!, body: failure.body } : null;
    return { error, reply, delayMs: failure.delayMs, dropReply: failure.dropReply === true };
  }

  /** WebSocket upgrades: only at the API's /ws, only from allowed origins (or none). */
  upgrade(req: IncomingMessage, socket: import("node:stream").Duplex, head: Buffer): void {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const origin = req.headers.origin;
    if (url.pathname !== `${API_PREFIX}/ws` || (origin && !originAllowed(origin, this.options.allowedOrigins))) {
      socket.end("HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    this.count("GET", "/ws");
    this.hub.upgrade(req, socket, head);
  }

  stop(): void {
    this.hub.stop();
  }
}
