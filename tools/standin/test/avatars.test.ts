import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { request } from "node:http";
import { startStandin, type Standin } from "../client.ts";
import { api, DEMO, jpegDeclaring, login } from "./helpers.ts";

const JPEG = jpegDeclaring(200, 200);

/** The raw reply of a GET: status, headers and every byte, also of a chunked body. */
function get(url: string): Promise<{ status: number; headers: Record<string, string | string[] | undefined>; body: Buffer; ms: number }> {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    request(url, (res) => {
      const chunks: Buffer[] = [];
      res.on("data", (c: Buffer) => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode!, headers: res.headers, body: Buffer.concat(chunks), ms: Date.now() - started }));
    })
      .on("error", reject)
      .end();
  });
}

describe("avatars", () => {
  let s: Standin;
  before(async () => (s = await startStandin({ powDifficulty: 4 })));
  after(() => s.stop());

  test("uploads get ids that carry the fallback in their low five bits", async () => {
    const a = await login(s, DEMO.a);
    const upload = async () =>
      (await api(s, "/auth/profile", { method: "PUT", token: a.accessToken, body: { avatarJpeg: JPEG.toString("base64") } })).body.avatarId as number;
    const first = await upload();
    const second = await upload();
    for (const id of [first, second]) {
      assert.ok(id >= 2 ** 30 && id <= 2_147_483_647, String(id));
      assert.ok(id % 32 >= 1 && id % 32 <= 31, String(id));
    }
    assert.notEqual(first, second);
    // The second upload keeps the fallback the first one carried.
    assert.equal(second % 32, first % 32);
    assert.equal((await api(s, `/avatars/${second}?delivery=url`)).status, 200);
  });

  test("a stored picture is served at its URL, counted per path", async () => {
    await s.control.putAvatar(4242, JPEG);
    await s.control.resetCounters();
    const link = await api(s, "/avatars/4242?delivery=url");
    assert.equal(link.body.url, `${s.url}/api/avatars/4242/image.jpg`);
    const image = await get(link.body.url);
    assert.deepEqual([image.status, image.headers["content-type"], image.body], [200, "image/jpeg", JPEG]);
    assert.deepEqual(await s.control.counters(), { "GET /avatars/4242": 1, "GET /avatars/4242/image.jpg": 1 });
  });

  test("each fault, and clearing it", async () => {
    const id = 4343;
    await s.control.putAvatar(id, JPEG);
    const url = `${s.apiBase}/avatars/${id}/image.jpg`;
    const link = () => api(s, `/avatars/${id}?delivery=url`);

    await s.control.avatarFault(id, "not_found");
    assert.equal((await link()).status, 404);
    await s.control.avatarFault(id, "other_scheme");
    assert.match((await link()).body.url, /^ftp:\/\/127\.0\.0\.1:\d+\/api\/avatars\/4343\/image\.jpg$/);
    await s.control.avatarFault(id, "credentials");
    assert.match((await link()).body.url, /^http:\/\/avatar:secret@127\.0\.0\.1:\d+\//);

    await s.control.avatarFault(id, "png");
    assert.equal((await get(url)).headers["content-type"], "image/png");
    await s.control.avatarFault(id, "oversized_length");
    const declared = await get(url);
    assert.deepEqual([declared.headers["content-length"], declared.body.length], ["131073", 131_073]);
    await s.control.avatarFault(id, "oversized_stream");
    const streamed = await get(url);
    assert.deepEqual([streamed.headers["content-length"], streamed.headers["transfer-encoding"], streamed.body.length], [undefined, "chunked", 131_073]);
    await s.control.avatarFault(id, "empty");
    const empty = await get(url);
    assert.deepEqual([empty.status, empty.headers["content-type"], empty.body.length], [200, "image/jpeg", 0]);
    await s.control.avatarFault(id, "delay", 300);
    const late = await get(url);
    assert.ok(late.ms >= 280, `${late.ms} ms`);
    assert.deepEqual(late.body, JPEG);

    await s.control.clearAvatarFault(id);
    assert.equal((await link()).body.url, url);
    assert.deepEqual((await get(url)).body, JPEG);
  });

  test("the control calls refuse bad ids, bodies and kinds", async () => {
    const control = (method: string, path: string, body?: unknown) =>
      fetch(`${s.url}/__control${path}`, { method, headers: { "Content-Type": "application/json" }, body: body === undefined ? undefined : JSON.stringify(body) });
    const cases: [string, string, unknown, number][] = [
      ["PUT", "/avatars/0", { jpeg: JPEG.toString("base64") }, 400],
      ["PUT", "/avatars/1.5", { jpeg: JPEG.toString("base64") }, 400],
      ["PUT", "/avatars/2147483648", { jpeg: JPEG.toString("base64") }, 400],
      ["PUT", "/avatars/77", { jpeg: "not base64!" }, 400],
      ["PUT", "/avatars/77/fault", { kind: "gif" }, 400],
      ["PUT", "/avatars/77/fault", { kind: "delay", ms: -1 }, 400],
      ["DELETE", "/avatars/77/fault", undefined, 204],
    ];
    for (const [method, path, body, status] of cases) assert.equal((await control(method, path, body)).status, status, `${method} ${path}`);
  });
});
