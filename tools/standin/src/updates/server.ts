// The stand-in update server: an HTTPS origin on 127.0.0.1 that serves /updates/latest.json
// and the artifacts, each route set per test through /__control/ (status, redirects, stalls,
// slow drips, exact bodies). It records every request it serves, headers included.
import { createReadStream, readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:https";
import type { IncomingMessage, ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";

export interface RouteSpec {
  /** The request path, without the query. */
  path: string;
  /** Default 200, or 302 when `location` is given. */
  status?: number;
  /** The body as text, as base64, or a file's bytes. */
  body?: string;
  bodyBase64?: string;
  file?: string;
  location?: string;
  headers?: Record<string, string>;
  /** Holds the response head back this long. */
  stallMs?: number;
  /** Sends this many body bytes, then pauses for `pauseMs`, then the rest. */
  pauseAfterBytes?: number;
  pauseMs?: number;
  /** Sends the body in pieces of `dripBytes`, one every `dripIntervalMs`. */
  dripBytes?: number;
  dripIntervalMs?: number;
}

export interface RecordedRequest {
  method: string;
  path: string;
  /** Raw header names in lower case with their values, in the order received. */
  headers: [string, string][];
}

export interface UpdateServerOptions {
  port: number;
  cert: string | Buffer;
  key: string | Buffer;
}

export interface RunningUpdateServer {
  server: Server;
  port: number;
  origin: string;
  /** Sets a route, as the control route PUT /routes does. */
  route(spec: RouteSpec): void;
  close(): Promise<void>;
}

const CONTROL = "/__control";

export async function startUpdateServer(options: UpdateServerOptions): Promise<RunningUpdateServer> {
  const routes = new Map<string, RouteSpec>();
  const requests: RecordedRequest[] = [];
  const sockets = new Set<Socket>();
  const timers = new Set<NodeJS.Timeout>();

  const later = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(() => {
        timers.delete(timer);
        resolve();
      }, ms);
      timers.add(timer);
    });

  const server = createServer({ cert: options.cert, key: options.key }, (req, res) => {
    const url = new URL(req.url ?? "/", "https://127.0.0.1");
    if (url.pathname.startsWith(`${CONTROL}/`)) return void control(req, res, url.pathname.slice(CONTROL.length));
    const headers: [string, string][] = [];
    for (let i = 0; i + 1 < req.rawHeaders.length; i += 2) headers.push([req.rawHeaders[i]!.toLowerCase(), req.rawHeaders[i + 1]!]);
    requests.push({ method: req.method ?? "", path: req.url ?? "", headers });
    const route = routes.get(url.pathname);
    if (!route) {
      res.writeHead(404, { "Content-Type": "text/plain" });
      return void res.end("not found");
    }
    void serve(route, res).catch(() => res.destroy());
  });
  server.on("connection", (socket: Socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  server.on("tlsClientError", () => {});

  async function serve(route: RouteSpec, res: ServerResponse): Promise<void> {
    const status = route.status ?? (route.location ? 302 : 200);
    const headers: Record<string, string | number> = { ...(route.headers ?? {}) };
    if (route.location) headers.Location = route.location;
    if (route.stallMs) await later(route.stallMs);
    if (res.destroyed) return;

    if (route.file) {
      const size = statSync(route.file).size;
      res.writeHead(status, { "Content-Type": "application/octet-stream", "Content-Length": size, ...headers });
      if (!route.dripBytes && !route.pauseAfterBytes) {
        createReadStream(route.file, { highWaterMark: 1024 * 1024 }).pipe(res);
        return;
      }
      return sendPaced(route, res, readFileSync(route.file));
    }
    const body = route.bodyBase64 !== undefined ? Buffer.from(route.bodyBase64, "base64") : Buffer.from(route.body ?? "");
    res.writeHead(status, { "Content-Type": "application/octet-stream", "Content-Length": body.length, ...headers });
    return sendPaced(route, res, body);
  }

  async function sendPaced(route: RouteSpec, res: ServerResponse, body: Buffer): Promise<void> {
    let sent = 0;
    if (route.pauseAfterBytes !== undefined) {
      res.write(body.subarray(0, route.pauseAfterBytes));
      sent = Math.min(route.pauseAfterBytes, body.length);
      await later(route.pauseMs ?? 0);
    }
    if (route.dripBytes) {
      while (sent < body.length && !res.destroyed) {
        res.write(body.subarray(sent, sent + route.dripBytes));
        sent += route.dripBytes;
        if (sent < body.length) await later(route.dripIntervalMs ?? 0);
      }
    }
    if (!res.destroyed) res.end(body.subarray(Math.min(sent, body.length)));
  }

  async function control(req: IncomingMessage, res: ServerResponse, path: string): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString();
    const reply = (status: number, value: unknown) => {
      res.writeHead(status, { "Content-Type": "application/json" });
      res.end(JSON.stringify(value));
    };
    try {
      if (path === "/routes" && req.method === "PUT") {
        const spec = JSON.parse(text) as RouteSpec;
        if (typeof spec.path !== "string" || !spec.path.startsWith("/")) return reply(400, { error: "path must start with /" });
        if (spec.file) statSync(spec.file);
        routes.set(spec.path, spec);
        return reply(200, { ok: true });
      }
      if (path === "/routes" && req.method === "DELETE") {
        routes.clear();
        return reply(200, { ok: true });
      }
      if (path === "/requests" && req.method === "GET") return reply(200, { requests });
      if (path === "/requests" && req.method === "DELETE") {
        requests.length = 0;
        return reply(200, { ok: true });
      }
      return reply(404, { error: "no such control route" });
    } catch (e) {
      return reply(400, { error: e instanceof Error ? e.message : String(e) });
    }
  }

  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  return {
    server,
    port,
    origin: `https://127.0.0.1:${port}`,
    route: (spec) => void routes.set(spec.path, spec),
    close: () =>
      new Promise<void>((resolve) => {
        for (const timer of timers) clearTimeout(timer);
        for (const socket of sockets) socket.destroy();
        server.close(() => resolve());
      }),
  };
}
