import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../service/client/api-error";
import { install_fake_fetch, json_reply } from "../service/client/test-fetch";
import type { Reservation } from "./opener";
import { send_claim, SelfSignup, signup_view, type ClaimBody, type SignupDeps } from "./self-signup";

const key = "k".repeat(43);
const question = "你出生的城市是哪里？";
const choose: Reservation = { status: "choose", numbers: ["20001", "20002"], accountNumber: null, expiresAt: 1_000_000 };
const ready: Reservation = { status: "ready", numbers: [], accountNumber: "20009", expiresAt: 1_000_000 };

function world(over: { reservation?: Reservation; claim?: (body: ClaimBody) => Promise<unknown> } = {}) {
  const clock = { now: 0 };
  const claims: ClaimBody[] = [];
  const forgotten: string[] = [];
  const opens = { count: 0 };
  const deps: SignupDeps = {
    session_key: async () => key,
    forget_session_key: (k) => void forgotten.push(k),
    opener: () => ({
      open: async (_signal, on_phase) => {
        opens.count++;
        on_phase("numbers");
        return over.reservation ?? choose;
      },
    }),
    claim: async (body) => {
      claims.push(body);
      return (over.claim ?? (async (b) => ({ status: "created", accountNumber: b.accountNumber, username: b.username })))(body);
    },
    now: () => clock.now,
    contains_forbidden_term: (text) => text.includes("admin"),
  };
  const model = new SelfSignup(deps);
  return { model, clock, claims, forgotten, opens };
}

async function opened(w: ReturnType<typeof world>, fill: Partial<Record<string, string>> = {}) {
  w.model.start();
  await vi.waitFor(() => expect(w.model.snapshot().reservation).not.toBeNull());
  if (w.model.snapshot().reservation!.status === "choose") {
    w.model.toggle_number("20002");
    w.model.confirm_choice();
  }
  const form = { username: "newcomer01", password: "secret-pass", confirmPassword: "secret-pass", question, answer: "  上海 ", ...fill };
  for (const [field, value] of Object.entries(form)) w.model.set_field(field as never, value!);
  return w.model;
}

afterEach(() => vi.useRealTimers());

describe("the sign-up claim", () => {
  it("sends the trimmed name and answer, forgets the key and shows the success view", async () => {
    const w = world();
    const model = await opened(w, { username: "  newcomer01 " });
    expect(signup_view(model.snapshot())).toBe("form");
    await model.submit();
    expect(w.claims).toEqual([
      {
        action: "claim", session: key, accountNumber: "20002", username: "newcomer01", password: "secret-pass",
        confirmPassword: "secret-pass", recoveryQuestion: question, recoveryAnswer: "上海",
      },
    ]);
    expect(w.forgotten).toEqual([key]);
    const state = model.snapshot();
    expect(signup_view(state)).toBe("success");
    expect([state.password, state.confirmPassword, state.answer, state.username]).toEqual(["", "", "", "  newcomer01 "]);
    model.stop();
  });

  it.each<[string, Partial<Record<string, string>>, string]>([
    ["no name", { username: "   " }, "请输入登录账号。"],
    ["the login-name rule", { username: "1abcdef" }, "登录账号须以英文字母开头"],
    ["the user-number form with another number", { username: "user20001" }, "使用user加数字作为登录账号时，数字必须是自己的号码"],
    ["different passwords", { confirmPassword: "other-pass" }, "两次输入的密码不一致。"],
    ["a blank answer", { answer: "   " }, "请输入有效的密码和密保答案。"],
    ["a blank password", { password: "  ", confirmPassword: "  " }, "请输入有效的密码和密保答案。"],
    ["no question", { question: "" }, "请选择密保问题。"],
  ])("%s is refused locally and sends nothing", async (_name, fill, message) => {
    const w = world();
    const model = await opened(w, fill);
    await model.submit();
    expect(w.claims).toEqual([]);
    expect(model.snapshot().message).toBe(message);
    model.stop();
  });

  it("refuses a choose reservation without a number", async () => {
    const w = world();
    w.model.start();
    await vi.waitFor(() => expect(w.model.snapshot().reservation).not.toBeNull());
    w.model.confirm_choice();
    expect(signup_view(w.model.snapshot())).toBe("choose");
    w.model.toggle_number("20001");
    w.model.toggle_number("20001");
    await w.model.submit();
    expect([w.claims.length, w.model.snapshot().message]).toEqual([0, "请选择登录号码。"]);
    w.model.stop();
  });

  it.each<[string, () => Promise<unknown>, { view: string; message: string | null; uncertain: boolean; expired: boolean; forgotten: boolean }]>([
    ["a 4xx with the service's message", async () => { throw new ApiError(409, "username_taken", "登录账号已被使用，请换一个。"); },
      { view: "form", message: "登录账号已被使用，请换一个。", uncertain: false, expired: false, forgotten: false }],
    ["a 503", async () => { throw new ApiError(503, "service_unavailable", "服务暂不可用"); },
      { view: "form", message: "未能确认注册结果，请使用原表单再次提交。", uncertain: true, expired: false, forgotten: false }],
    ["no reply at all", async () => { throw new TypeError("Failed to fetch"); },
      { view: "form", message: "未能确认注册结果，请使用原表单再次提交。", uncertain: true, expired: false, forgotten: false }],
    ["the reservation expired by the service", async () => { throw new ApiError(409, "registration_reservation_expired", "号码预留已到期，请重新获取。"); },
      { view: "form", message: "号码预留已到期，请重新获取。", uncertain: false, expired: true, forgotten: false }],
    ["\"claimed\" without an account", async () => ({ status: "claimed" }),
      { view: "claimed-without-account", message: null, uncertain: false, expired: false, forgotten: true }],
    ["a success without an account that is not \"claimed\"", async () => ({ status: "created" }),
      { view: "form", message: "未能确认注册结果，请使用原表单再次提交。", uncertain: true, expired: false, forgotten: false }],
  ])("%s", async (_name, claim, outcome) => {
    const w = world({ claim });
    const model = await opened(w);
    await model.submit();
    const state = model.snapshot();
    expect({
      view: signup_view(state), message: state.message, uncertain: state.uncertain, expired: state.expiredByService, forgotten: w.forgotten.length > 0,
    }).toEqual(outcome);
    if (outcome.view === "form") expect([state.password, state.answer]).toEqual(["secret-pass", "  上海 "]);
    model.stop();
  });

  it("an uncertain outcome allows the same form again after the reservation time; a sure one does not", async () => {
    let fail = true;
    const w = world({
      reservation: ready,
      claim: async (b) => {
        if (fail) throw new ApiError(503, "service_unavailable");
        return { status: "claimed", accountNumber: b.accountNumber, username: b.username };
      },
    });
    const model = await opened(w);
    await model.submit();
    expect(model.snapshot().uncertain).toBe(true);
    w.clock.now = ready.expiresAt + 5_000;
    model.tick();
    expect(model.snapshot().expiredByClock).toBe(true);
    fail = false;
    await model.submit();
    expect(w.claims.map((c) => c.accountNumber)).toEqual(["20009", "20009"]);
    expect(signup_view(model.snapshot())).toBe("success");
    expect(model.snapshot().result?.claimed).toBe(true);
    model.stop();

    // Without an uncertain claim the lapsed reservation is only marked.
    const late = world({ reservation: ready });
    const lapsed = await opened(late);
    late.clock.now = ready.expiresAt;
    await lapsed.submit();
    expect([late.claims.length, lapsed.snapshot().expiredByClock]).toEqual([0, true]);
    lapsed.reload();
    await vi.waitFor(() => expect(late.opens.count).toBe(2));
    expect(lapsed.snapshot().expiredByClock).toBe(false);
    lapsed.stop();
  });

  it("the claim request: no token, no cookies, uncertain after 30 s", async () => {
    vi.useFakeTimers();
    const fake = install_fake_fetch(() => new Promise<Response>(() => undefined));
    const body = { action: "claim", session: key } as ClaimBody;
    const outcome = send_claim(body).catch((e: unknown) => e);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(fake.calls).toHaveLength(1);
    const [call] = fake.calls;
    expect([call!.path, call!.method, call!.credentials, call!.headers.Authorization]).toEqual(["/registration/self-signup", "POST", "omit", undefined]);
    expect(call!.signal?.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    const error = await outcome;
    expect((error as DOMException).name).toBe("TimeoutError");

    // A refusal keeps the service's own text; a missing one leaves the code.
    install_fake_fetch(() => json_reply(400, { error: "username_taken", message: "登录账号已被使用，请换一个。" }));
    expect(((await send_claim(body).catch((e: unknown) => e)) as ApiError).message).toBe("登录账号已被使用，请换一个。");
    vi.unstubAllGlobals();
  });
});
