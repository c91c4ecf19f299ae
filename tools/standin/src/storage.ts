// The object storage that chunk bytes travel through: a second listener on 127.0.0.1 (another
// origin than the API), addressed by pre-signed URLs. Tests script faults per file, chunk and
// operation and read per-chunk statistics, downloads and uploads alike.
import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { Clock } from "./clock.ts";
import { plainLength, storedChunk, TAG_LENGTH } from "./file-content.ts";
import type { Store } from "./model.ts";

export type StorageOp = "get" | "put";

export type StorageFaultKind =
  | { status: number }
  /** GET: the head and this many body bytes are sent, then nothing more (the connection stays open). PUT: no answer at all. */
  | { stallAfterBytes: number }
  /** The body is sent without a Content-Length, one byte short or one byte too long. */
  | { body: "short" | "long" }
  /** One byte in the middle of the body is inverted. */
  | { flipByte: true }
  /**
   * PUT: the service hands out no upload address for the chunk until holds are released (so no
   * byte of it is sent meanwhile); the PUT then meets the faults of that moment.
   */
  | { hold: true };

export type StorageFault = StorageFaultKind & {
  /** "*": any file (a test that cannot know the id of an upload before it starts). */
  fileId: string;
  /** One chunk, or every chunk from `fromChunk` on; neither: every chunk. */
  chunk?: number;
  fromChunk?: number;
  op: StorageOp;
  /** Requests left to hit; -1 keeps hitting. */
  remaining: number;
};

export interface StorageStats {
  /** "GET <fileId>/<index>" / "PUT <fileId>/<index>" -> every request for that chunk. */
  requests: Record<string, number>;
  /** Same keys -> those refused (signature, expiry, token, length). */
  refused: Record<string, number>;
  peakConcurrentGets: number;
  peakConcurrentPuts: number;
  /** File id -> the most PUTs of that file at once. */
  peakConcurrentPutsByFile: Record<string, number>;
  /** Chunk uploads waiting for their holds to be released, now. */
  held: number;
}

const sign = (secret: Buffer, op: StorageOp, fileId: string, index: number, exp: number) =>
  createHmac("sha256", secret).update(`${op}\n${fileId}\n${index}\n${exp}`).digest("hex");

export class StorageService {
  private readonly secret = randomBytes(32);
  private server: Server | null = null;
  private faults: StorageFault[] = [];
  private stats: StorageStats = emptyStats();
  private inFlight = { get: 0, put: 0 };
  private putsByFile = new Map<string, number>();
  private holds: (() => void)[] = [];
  url = "";

  constructor(
    private readonly store: Store,
    private readonly clock: Clock,
    private readonly ttlSeconds: number,
    private readonly quiet: boolean,
  ) {}

  /** A pre-signed URL for one chunk and operation. */
  signedUrl(op: StorageOp, fileId: string, index: number): string {
    const exp = Math.floor(this.clock.now() / 1000) + this.ttlSeconds;
    const sig = sign(this.secret, op, fileId, index, exp);
    return `${this.url}/o/${encodeURIComponent(fileId)}/${index}?op=${op}&exp=${exp}&sig=${sig}`;
  }

  /** The value a PUT must carry in X-Storage-Token. */
  uploadToken(fileId: string, index: number): string {
    return createHmac("sha256", this.secret).update(`token\n${fileId}\n${index}`).digest("base64url");
  }

  addFault(fault: StorageFault): void {
    this.faults.push(fault);
  }

  clearFaults(): void {
    this.faults = [];
    this.releaseHolds();
  }

  /** Waits while a holding fault names this chunk's upload (the upload address is held back). */
  async heldUpload(fileId: string, index: number): Promise<void> {
    while (this.faults.some((f) => "hold" in f && f.op === "put" && (f.fileId === fileId || f.fileId === "*") && (f.chunk === undefined || f.chunk === index) && (f.fromChunk === undefined || index >= f.fromChunk))) {
      await new Promise<void>((wake) => this.holds.push(wake));
    }
  }

  /** Drops the holding faults; the uploads they hold go on under the faults left. */
  releaseHolds(): void {
    this.faults = this.faults.filter((f) => !("hold" in f));
    for (const wake of this.holds.splice(0)) wake();
  }

  snapshot(): StorageStats {
    return { ...structuredClone(this.stats), held: this.holds.length };
  }

  resetStats(): void {
    this.stats = emptyStats();
  }

  async start(hostAllowed: (host: string | undefined, port: number) => boolean): Promise<void> {
    const server = createServer((req, res) => {
      const port = (server.address() as AddressInfo | null)?.port ?? -1;
      if (!hostAllowed(req.headers.host, port)) {
        res.writeHead(421, { Connection: "close" });
        res.end();
        return;
      }
      void this.handle(req, res).catch((e) => {
        console.error("standin storage: internal error:", e instanceof Error ? e.stack : e);
        if (!res.headersSent) res.writeHead(500, CORS);
        res.end();
      });
    });
    server.on("clientError", (_err, socket) => socket.destroy());
    // Idle keep-alive connections are left to the client to close. A server-side idle limit races
    // the client's reuse of the socket (a request sent as the server closes it fails with a reset,
    // more often the busier the machine); without one no Keep-Alive hint is sent either.
    server.keepAliveTimeout = 0;
    await new Promise<void>((resolve, reject) => {
      server.once("error", reject);
      server.listen(0, "127.0.0.1", () => resolve());
    });
    this.server = server;
    this.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  }

  close(): Promise<void> {
    const server = this.server;
    if (!server) return Promise.resolve();
    return new Promise((resolve) => {
      server.close(() => resolve());
      server.closeAllConnections();
    });
  }

  private takeFault(op: StorageOp, fileId: string, index: number): StorageFault | null {
    const at = this.faults.findIndex(
      (f) =>
        f.op === op &&
        !("hold" in f) &&
        (f.fileId === fileId || f.fileId === "*") &&
        (f.chunk === undefined || f.chunk === index) &&
        (f.fromChunk === undefined || index >= f.fromChunk),
    );
    if (at < 0) return null;
    const fault = this.faults[at]!;
    if (fault.remaining > 0 && --fault.remaining === 0) this.faults.splice(at, 1);
    return fault;
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    const method = req.method ?? "GET";
    if (method === "OPTIONS") {
      res.writeHead(204, {
        ...CORS,
        "Access-Control-Allow-Methods": "GET, PUT",
        "Access-Control-Allow-Headers": "Content-Type, X-Storage-Token",
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    const m = /^\/o\/([^/]+)\/(\d{1,9})$/.exec(url.pathname);
    const op = url.searchParams.get("op");
    const exp = Number(url.searchParams.get("exp"));
    const sig = url.searchParams.get("sig") ?? "";
    if (!m || (op !== "get" && op !== "put") || method !== op.toUpperCase()) return this.end(res, 400);
    const fileId = decodeURIComponent(m[1]!);
    const index = Number(m[2]);
    const key = `${method} ${fileId}/${index}`;
    const want = Buffer.from(sign(this.secret, op, fileId, index, exp));
    const got = Buffer.from(sig);
    const valid = Number.isSafeInteger(exp) && got.length === want.length && timingSafeEqual(got, want);
    bump(this.stats.requests, key);
    if (!valid || exp * 1000 < this.clock.now()) {
      bump(this.stats.refused, key);
      return this.end(res, 403);
    }
    const counter = op === "get" ? "get" : "put";
    this.inFlight[counter] += 1;
    const peak = op === "get" ? "peakConcurrentGets" : "peakConcurrentPuts";
    this.stats[peak] = Math.max(this.stats[peak], this.inFlight[counter]);
    if (op === "put") {
      const puts = (this.putsByFile.get(fileId) ?? 0) + 1;
      this.putsByFile.set(fileId, puts);
      this.stats.peakConcurrentPutsByFile[fileId] = Math.max(this.stats.peakConcurrentPutsByFile[fileId] ?? 0, puts);
    }
    let done = false;
    const leave = () => {
      if (done) return;
      done = true;
      this.inFlight[counter] -= 1;
      if (op === "put") {
        const puts = (this.putsByFile.get(fileId) ?? 1) - 1;
        if (puts > 0) this.putsByFile.set(fileId, puts);
        else this.putsByFile.delete(fileId);
      }
    };
    res.once("close", leave);
    try {
      if (op === "get") await this.get(res, fileId, index, this.takeFault("get", fileId, index));
      else await this.put(req, res, fileId, index, key, this.takeFault("put", fileId, index));
    } finally {
      if (res.writableEnded) leave();
    }
    if (!this.quiet) console.log(`storage ${method} ${fileId}/${index} ${res.statusCode}`);
  }

  private end(res: ServerResponse, status: number): void {
    res.writeHead(status, { ...CORS, "Content-Length": "0" });
    res.end();
  }

  private async get(res: ServerResponse, fileId: string, index: number, fault: StorageFault | null): Promise<void> {
    if (fault && "status" in fault) return this.end(res, fault.status);
    const file = this.store.files.get(fileId);
    const stored = file ? storedChunk(file, index) : null;
    if (!stored) return this.end(res, 404);
    let body = stored;
    if (fault && "flipByte" in fault) {
      body = Buffer.from(stored);
      body[body.length >> 1]! ^= 0xff;
    }
    const headers = { ...CORS, "Content-Type": "application/octet-stream" };
    if (fault && "body" in fault) {
      res.writeHead(200, headers);
      res.end(fault.body === "short" ? body.subarray(0, body.length - 1) : Buffer.concat([body, Buffer.from([0])]));
      return;
    }
    res.writeHead(200, { ...headers, "Content-Length": String(body.length) });
    if (fault && "stallAfterBytes" in fault) {
      // Holds the connection open: the client's idle timer must end the read.
      res.write(body.subarray(0, Math.min(fault.stallAfterBytes, body.length - 1)));
      return;
    }
    res.end(body);
  }

  private async put(req: IncomingMessage, res: ServerResponse, fileId: string, index: number, key: string, fault: StorageFault | null): Promise<void> {
    const token = req.headers["x-storage-token"];
    const body = await readRaw(req, 1 << 23);
    const file = this.store.files.get(fileId);
    if (typeof token !== "string" || !safeEqual(token, this.uploadToken(fileId, index))) {
      bump(this.stats.refused, key);
      return this.end(res, 403);
    }
    if (fault && "status" in fault) return this.end(res, fault.status);
    // An upload stall: the body is taken and no answer follows.
    if (fault && "stallAfterBytes" in fault) return;
    if (!file || index >= file.chunkCount) return this.end(res, 404);
    if (body === null || body.length !== plainLength(Number(file.size), index) + TAG_LENGTH) {
      bump(this.stats.refused, key);
      return this.end(res, 400);
    }
    (file.chunks ??= new Map()).set(index, body);
    file.uploadActiveAt = this.clock.now();
    res.writeHead(200, { ...CORS, "Content-Length": "0", ETag: `"${fileId}-${index}"` });
    res.end();
  }
}

// Any page may use a pre-signed URL; nothing is sent with credentials.
const CORS = { "Access-Control-Allow-Origin": "*", "Access-Control-Expose-Headers": "Content-Length, ETag", "Cache-Control": "no-store" };

function emptyStats(): StorageStats {
  return { requests: {}, refused: {}, peakConcurrentGets: 0, peakConcurrentPuts: 0, peakConcurrentPutsByFile: {}, held: 0 };
}

function bump(map: Record<string, number>, key: string): void {
  map[key] = (map[key] ?? 0) + 1;
}

function safeEqual(a: string, b: string): boolean {
  const x = Buffer.from(a);
  const y = Buffer.from(b);
  return x.length === y.length && timingSafeEqual(x, y);
}

/** The raw body, or null when it exceeds `limit` (the rest is drained). */
async function readRaw(req: IncomingMessage, limit: number): Promise<Buffer | null> {
  const pieces: Buffer[] = [];
  let size = 0;
  for await (const piece of req) {
    size += (piece as Buffer).length;
    if (size <= limit) pieces.push(piece as Buffer);
  }
  return size > limit ? null : Buffer.concat(pieces);
}
