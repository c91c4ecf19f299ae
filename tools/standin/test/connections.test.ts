import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { connect, type Socket as NetSocket } from "node:net";
import { startStandin, type Standin } from "../client.ts";
import { api, sleep } from "./helpers.ts";

/** One raw HTTP/1.1 connection: each `get` writes a request and resolves with the answer's head. */
function rawConnection(origin: string): { get: (path: string) => Promise<string>; socket: NetSocket } {
  const { hostname, port, host } = new URL(origin);
  const socket = connect(Number(port), hostname);
  let buffered = "";
  let waiter: ((head: string) => void) | null = null;
  let failer: ((e: Error) => void) | null = null;
  socket.setEncoding("latin1");
  socket.on("data", (d: string) => {
    buffered += d;
    const end = buffered.indexOf("\r\n\r\n");
    if (end < 0 || !waiter) return;
    const head = buffered.slice(0, end);
    let bodyEnd: number;
    if (/\r\ntransfer-encoding: *chunked/i.test(head)) {
      const last = buffered.indexOf("0\r\n\r\n", end + 4);
      if (last < 0) return;
      bodyEnd = last + 5;
    } else {
      bodyEnd = end + 4 + Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
      if (buffered.length < bodyEnd) return;
    }
    buffered = buffered.slice(bodyEnd);
    const w = waiter;
    waiter = failer = null;
    w(head);
  });
  let ended: string | null = null;
  const closed = (why: string) => () => {
    ended ??= `the server ${why} the connection`;
    failer?.(new Error(ended));
  };
  socket.on("end", closed("ended"));
  socket.on("error", (e) => closed(`failed (${e.message})`)());
  socket.on("close", closed("closed"));
  return {
    socket,
    get: (path) =>
      new Promise((resolve, reject) => {
        if (ended) return reject(new Error(ended));
        waiter = resolve;
        failer = reject;
        socket.write(`GET ${path} HTTP/1.1\r\nHost: ${host}\r\n\r\n`);
      }),
  };
}

describe("connections", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  test("an idle keep-alive connection is left to the client: still answered after the usual server idle limit", async () => {
    const origins = [s.url, s.storageUrl];
    const connections = origins.map(rawConnection);
    try {
      const first = await Promise.all(connections.map((c) => c.get("/api/auth/me")));
      // Past Node's default server idle limit (5 s announced, the socket closed about a second
      // later), after which a client reusing the socket would meet a reset.
      await sleep(6_500);
      const second = await Promise.all(connections.map((c) => c.get("/api/auth/me")));
      assert.deepEqual(
        second.map((h) => h.split("\r\n")[0]),
        ["HTTP/1.1 401 Unauthorized", "HTTP/1.1 400 Bad Request"],
      );
      for (const head of first) assert.doesNotMatch(head, /\r\nkeep-alive:/i, "no idle limit is announced");
    } finally {
      for (const c of connections) c.socket.destroy();
    }
  });

  test("a body over the limit is answered 413, not cut off, and the next request is served", async () => {
    const big = await api(s, "/auth/login", { body: { padding: "x".repeat(1_200_000) } });
    assert.deepEqual([big.status, big.body.error], [413, "payload_too_large"]);
    assert.equal((await api(s, "/auth/me")).status, 401);
  });
});
