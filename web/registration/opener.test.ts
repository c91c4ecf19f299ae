import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../service/client/api-error";
import { install_fake_fetch, json_reply, type FakeCall } from "../service/client/test-fetch";
import { registration_request, RegistrationOpener, type OpeningPhase } from "./opener";

const key = "s".repeat(43);
const challenge = { challengeId: "ch", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" };
const reservation = { status: "choose", numbers: ["20001"], expiresAt: "2099-01-01T00:00:00.000Z", extra: 1 };

type Reply = Response | (() => Response | Promise<Response>);

/** Replies per path in order (the last one stays). */
function service(routes: Record<string, Reply[]>) {
  return install_fake_fetch((call: FakeCall) => {
    const list = routes[call.path]!;
    const reply = list.length > 1 ? list.shift()! : list[0]!;
    return typeof reply === "function" ? reply() : reply.clone();
  });
}

const refused = (code: string) => json_reply(400, { error: code, message: "安全验证未通过，请重新验证" });

afterEach(() => vi.unstubAllGlobals());

async function run(opener: RegistrationOpener, signal = new AbortController().signal) {
  const phases: OpeningPhase[] = [];
  const result = await opener.open(signal, (p) => phases.push(p)).then((r) => r, (e: unknown) => e);
  return { result, phases };
}

describe("the registration opening", () => {
  it("the raw request: no credentials with a key, no caching, JSON with the session, the clock sampled", async () => {
    const fake = service({ "/registration/self-signup": [json_reply(200, reservation, { "X-Quorvin-Time": new Date(Date.now() + 3_600_000).toUTCString() })] });
    const opener = new RegistrationOpener("self-signup", key);
    const { result, phases } = await run(opener);
    expect(result).toEqual({ status: "choose", numbers: ["20001"], accountNumber: null, expiresAt: Date.parse(reservation.expiresAt) });
    expect(phases).toEqual(["numbers"]);
    const [call] = fake.calls;
    expect([call!.method, call!.credentials, call!.headers["Content-Type"], call!.body]).toEqual([
      "POST", "omit", "application/json", { action: "open", supportsRegistrationPow: true, session: key },
    ]);
    const { server_now } = await import("../service/client/clock");
    expect(server_now() - Date.now()).toBeGreaterThan(3_500_000);
    (await import("../service/client/clock")).reset_server_clock();
  });

  it.each<[string, Reply, { status?: number; code?: string; message: string }]>([
    ["an error with the service's text", json_reply(409, { error: "registration_already_claimed", message: "本轮注册已提交" }),
      { status: 409, code: "registration_already_claimed", message: "本轮注册已提交" }],
    ["an error without a text", json_reply(500, { error: "internal" }), { status: 500, code: "internal", message: "请求失败，请稍后重试" }],
    ["a reply that is not JSON", new Response("<html>", { status: 502 }), { message: "网络请求失败，请稍后重试" }],
    ["no connection", () => Promise.reject(new TypeError("Failed to fetch")), { message: "网络请求失败，请稍后重试" }],
  ])("%s", async (_name, reply, expected) => {
    service({ "/registration/self-signup": [reply] });
    const error = await registration_request("self-signup", "", {}, key, new AbortController().signal).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(expected.status === undefined ? Error : ApiError);
    expect((error as Error).message).toBe(expected.message);
    if (expected.status !== undefined) expect([(error as ApiError).status, (error as ApiError).code]).toEqual([expected.status, expected.code]);
  });

  it("a cancelled opening passes the caller's reason on; a time-out after 15 s is a network failure", async () => {
    service({ "/registration/self-signup": [() => new Promise<Response>(() => undefined)] });
    const controller = new AbortController();
    const pending = registration_request("self-signup", "", {}, key, controller.signal).catch((e: unknown) => e);
    const reason = new DOMException("closed", "AbortError");
    controller.abort(reason);
    expect(await pending).toBe(reason);

    vi.useFakeTimers();
    try {
      const timed = registration_request("self-signup", "", {}, key, new AbortController().signal).catch((e: unknown) => e);
      await vi.advanceTimersByTimeAsync(15_000);
      expect((await timed as Error).message).toBe("网络请求失败，请稍后重试");
    } finally {
      vi.useRealTimers();
    }
  });

  it("a required proof: a challenge for the session, solved, then the opening again with it", async () => {
    const fake = service({
      "/registration/self-signup": [refused("registration_pow_required"), json_reply(200, reservation)],
      "/registration/self-signup/pow/challenge": [json_reply(200, challenge)],
    });
    const { result, phases } = await run(new RegistrationOpener("self-signup", key));
    expect((result as { status: string }).status).toBe("choose");
    expect(phases).toEqual(["numbers", "verify", "numbers"]);
    expect(fake.calls.map((c) => [c.path, c.body])).toEqual([
      ["/registration/self-signup", { action: "open", supportsRegistrationPow: true, session: key }],
      ["/registration/self-signup/pow/challenge", { session: key }],
      ["/registration/self-signup", { action: "open", supportsRegistrationPow: true, session: key, pow: { challengeId: "ch", nonce: expect.any(Number) } }],
    ]);
  });

  it("a second refused proof ends in the verify phase with the proof forgotten", async () => {
    service({
      "/registration/self-signup": [refused("registration_pow_invalid")],
      "/registration/self-signup/pow/challenge": [json_reply(200, challenge)],
    });
    const opener = new RegistrationOpener("self-signup", key);
    const { result, phases } = await run(opener);
    expect((result as ApiError).code).toBe("registration_pow_invalid");
    expect(phases).toEqual(["numbers", "verify", "numbers", "verify"]);
    expect(opener.held_proof).toBeNull();
  });

  it("another failure after solving keeps the proof, and the next opening sends it first", async () => {
    const fake = service({
      "/registration/self-signup": [refused("registration_pow_required"), json_reply(503, { error: "busy" }), json_reply(200, reservation)],
      "/registration/self-signup/pow/challenge": [json_reply(200, challenge)],
    });
    const opener = new RegistrationOpener("self-signup", key);
    expect(((await run(opener)).result as ApiError).status).toBe(503);
    const held = opener.held_proof;
    expect(held?.challengeId).toBe("ch");
    const second = await run(opener);
    expect(second.phases).toEqual(["numbers"]);
    expect(fake.calls.at(-1)!.body).toMatchObject({ pow: { challengeId: "ch", nonce: held!.nonce } });
    expect(opener.held_proof).toBeNull();
  });

  it("a proof that cannot be found fails with its own text", async () => {
    service({
      "/registration/self-signup": [refused("registration_pow_required")],
      "/registration/self-signup/pow/challenge": [json_reply(200, { ...challenge, algorithm: "md5" })],
    });
    const { result, phases } = await run(new RegistrationOpener("self-signup", key));
    expect((result as Error).message).toBe("安全验证超时或失败，请重新验证");
    expect(phases.at(-1)).toBe("verify");
  });
});
