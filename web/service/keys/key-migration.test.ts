import { randomBytes } from "node:crypto";
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell } from "../../bridge/native-bridge.fake";
import { set_service_base_url } from "../client/config";
import { migrate_file_keys, migration_cursor_stuck, migration_page_invalid } from "./key-migration";
import { reset_session, set_session_access, set_session_user_id } from "../client/session-state";
import { install_fake_fetch, json_reply, type FakeCall } from "../client/test-fetch";
import { key_file_text, node_device, node_envelope } from "../realtime/test-envelopes";

const own = node_device("device-own");
const old = node_device("device-old");
const stranger = node_device("device-stranger");

const keys = vi.hoisted(() => ({ file: "", recovered: [] as { deviceId: string; secret: Uint8Array }[] }));
// The key file behind the contract-checked shell.
const shell = install_fake_shell().handle("load_identity_key", () => keys.file);
afterAll(() => shell.uninstall());
vi.mock("./recovered-keys", () => ({ list_recovered_keys: async () => keys.recovered }));

const zero = "00000000-0000-0000-0000-000000000000";
const b64 = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");

/** A legacy file whose key opens with `device`. */
function legacy(id: string, device = own) {
  const key = new Uint8Array(randomBytes(32));
  return { id, key, record: { id, keyEnvelopes: [node_envelope(key, device)] } };
}

interface Script {
  pages: Record<string, unknown>;
  /** Status of each file's hand-over; 204 when absent. */
  put: Record<string, number>;
  on_put?: (id: string) => void;
}

/** The fake service; each request is logged with the (fake) time it was sent. */
function service(script: Script) {
  const log: { at: number; call: FakeCall }[] = [];
  install_fake_fetch((call) => {
    log.push({ at: Date.now(), call });
    const page = /^\/files\/key-migration\?after=(.*)$/.exec(call.path);
    if (page) return json_reply(200, script.pages[decodeURIComponent(page[1]!)] ?? { files: [], hasMore: false });
    const id = decodeURIComponent(/^\/files\/(.+)\/key$/.exec(call.path)![1]!);
    script.on_put?.(id);
    const status = script.put[id] ?? 204;
    return json_reply(status, status === 204 ? null : { error: `refused_${status}` });
  });
  const start = Date.now();
  return {
    log,
    requests: () => log.map(({ at, call }) => [at - start, call.method, decodeURIComponent(call.path)]),
  };
}

/**
 * Lets a promise settle under fake timers: time moves on only to the next pending timer, and only
 * while no real work (the platform's crypto) is under way, so the logged times are exact.
 */
async function settle<T>(promise: Promise<T>): Promise<T> {
  let done = false;
  void promise.finally(() => (done = true)).catch(() => undefined);
  while (!done) {
    if (vi.getTimerCount() > 0) await vi.advanceTimersToNextTimerAsync();
    else await new Promise((resolve) => setImmediate(resolve));
  }
  return promise;
}

/** Runs the pass to its end; resolves with its counts or its failure. */
function run_pass(signal = new AbortController().signal) {
  return settle(
    migrate_file_keys(own.deviceId, signal, { sessionId: "session-1" }).then(
      (counts) => ({ counts }),
      (error: unknown) => ({ error }),
    ),
  );
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  keys.file = key_file_text(own);
  keys.recovered = [{ deviceId: old.deviceId, secret: old.secret.slice() }];
  set_service_base_url("http://127.0.0.1:9");
  reset_session();
  set_session_access("token-1", "session-1");
  set_session_user_id("user-1");
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe("migrate_file_keys", () => {
  it("a first page with hasMore false ends the pass after it, whatever nextCursor holds", async () => {
    const a = legacy("f-a");
    const b = legacy("f-b", old);
    const fake = service({ pages: { [zero]: { files: [a.record, b.record], hasMore: false, nextCursor: "f-b" } }, put: {} });
    await expect(run_pass()).resolves.toEqual({ counts: { migrated: 2, pending: 0 } });
    expect(fake.requests()).toEqual([
      [0, "GET", `/files/key-migration?after=${zero}`],
      [0, "PUT", "/files/f-a/key"],
      [550, "PUT", "/files/f-b/key"],
    ]);
    expect(fake.log[1]!.call.body).toEqual({ fileKey: b64(a.key) });
    expect(fake.log[2]!.call.body).toEqual({ fileKey: b64(b.key) });
  });

  it("counts a refused hand-over and an unopenable file as pending; only opened keys cost a wait", async () => {
    const [a, b, c, d] = [legacy("f-a"), legacy("f-b", stranger), legacy("f-c"), legacy("f-d")];
    const fake = service({
      pages: {
        [zero]: { files: [a.record, b.record, { id: "bad/id", keyEnvelopes: a.record.keyEnvelopes }, c.record], hasMore: true, nextCursor: "f-c" },
        "f-c": { files: [d.record], hasMore: false },
      },
      put: { "f-a": 409 },
    });
    await expect(run_pass()).resolves.toEqual({ counts: { migrated: 2, pending: 3 } });
    expect(fake.requests()).toEqual([
      [0, "GET", `/files/key-migration?after=${zero}`],
      [0, "PUT", "/files/f-a/key"],
      [550, "PUT", "/files/f-c/key"],
      [1100, "GET", "/files/key-migration?after=f-c"],
      [1100, "PUT", "/files/f-d/key"],
    ]);
    expect(fake.log.every(({ call }) => call.headers.Authorization === "Bearer token-1")).toBe(true);
  });

  it.each([
    [429, true],
    [503, true],
    [400, false],
    [404, false],
  ])("a hand-over answered %i ends the pass: %s", async (status, ends) => {
    const [a, b] = [legacy("f-a"), legacy("f-b")];
    const recovered = keys.recovered[0]!.secret;
    const fake = service({ pages: { [zero]: { files: [a.record, b.record], hasMore: false } }, put: { "f-a": status } });
    const outcome = await run_pass();
    if (ends) {
      expect(outcome).toEqual({ error: expect.objectContaining({ status, code: `refused_${status}` }) });
      expect(fake.log).toHaveLength(2);
    } else {
      expect(outcome).toEqual({ counts: { migrated: 1, pending: 1 } });
      expect(fake.log).toHaveLength(3);
    }
    expect(recovered.every((byte) => byte === 0)).toBe(true);
  });

  it.each<[string, unknown, string | object]>([
    ["a nextCursor equal to the cursor sent", { files: [], hasMore: true, nextCursor: zero }, migration_cursor_stuck],
    ["a nextCursor smaller than the cursor sent", { files: [], hasMore: true, nextCursor: "0" }, migration_cursor_stuck],
    ["a page without a files array", { files: "none", hasMore: false }, migration_page_invalid],
    ["a page that is not an object", "files", migration_page_invalid],
  ])("%s ends the pass with a fixed error", async (_name, page, message) => {
    service({ pages: { [zero]: page }, put: {} });
    const outcome = (await run_pass()) as { error: Error };
    expect(outcome.error.message).toBe(message);
  });

  it("a cursor that breaks the id rule ends the pass before its request", async () => {
    const fake = service({ pages: { [zero]: { files: [], hasMore: true, nextCursor: "f/../x" } }, put: {} });
    expect(await run_pass()).toEqual({ error: expect.objectContaining({ status: 400, code: "invalid_id" }) });
    expect(fake.log).toHaveLength(1);
  });

  it("signing out during a wait lets the wait finish; the next file sees the signal and the counts come back", async () => {
    const controller = new AbortController();
    const [a, b] = [legacy("f-a"), legacy("f-b")];
    let aborted_at = 0;
    const fake = service({
      pages: { [zero]: { files: [a.record, b.record], hasMore: true, nextCursor: "f-b" } },
      put: {},
      on_put: () =>
        void setTimeout(() => {
          aborted_at = Date.now();
          controller.abort();
        }, 100),
    });
    const started = Date.now();
    const { counts, at } = await settle(migrate_file_keys(own.deviceId, controller.signal).then((counts) => ({ counts, at: Date.now() })));
    expect(counts).toEqual({ migrated: 1, pending: 0 });
    expect([aborted_at - started, at - started]).toEqual([100, 550]);
    expect(fake.log).toHaveLength(2);
  });
});

it("shows its user texts as written", () => {
  expect(migration_cursor_stuck).toBe("文件密钥迁移游标未推进");
  expect(migration_page_invalid).toBe("文件密钥迁移列表格式无效");
});
