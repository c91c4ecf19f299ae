import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { startStandin, type Standin } from "../client.ts";

/** A GET with the Host header as given (fetch always sends the address's own). */
function getWithHost(s: Standin, path: string, host: string, upgrade = false): Promise<number> {
  const { port } = new URL(s.apiBase);
  return new Promise((resolve, reject) => {
    const headers: Record<string, string> = { Host: host };
    if (upgrade) Object.assign(headers, { Connection: "Upgrade", Upgrade: "websocket", "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==" });
    const req = request({ host: "127.0.0.1", port: Number(port), path, headers });
    req.on("response", (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on("upgrade", (res, socket) => {
      socket.destroy();
      resolve(res.statusCode ?? 0);
    });
    req.on("error", reject);
    req.end();
  });
}

describe("the Host header", () => {
  let s: Standin;
  before(async () => (s = await startStandin()));
  after(() => s.stop());

  test("only the service's own loopback names are answered, for requests and WebSocket upgrades", async () => {
    const { port, pathname } = new URL(s.apiBase);
    const me = `${pathname.replace(/\/$/, "")}/auth/me`;
    for (const host of [`127.0.0.1:${port}`, `localhost:${port}`, `LOCALHOST:${port}`])
      assert.equal(await getWithHost(s, me, host), 401, host);
    for (const host of ["evil.example", `evil.example:${port}`, `127.0.0.1:${Number(port) + 1}`, "127.0.0.1", `localhost.evil.example:${port}`, `[::1]:${port}`])
      assert.equal(await getWithHost(s, me, host), 421, host);
    const ws = `${pathname.replace(/\/$/, "")}/ws`;
    assert.equal(await getWithHost(s, ws, `evil.example:${port}`, true), 421);
    assert.equal(await getWithHost(s, ws, `127.0.0.1:${port}`, true), 101);
  });
});
