// @vitest-environment jsdom
// The sign-up and recovery dialogs over scripted service calls, rendered in StrictMode.
import { act, StrictMode, type ReactNode } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../testing/test-root";
import { ApiError } from "../service/client/api-error";
import type { PowProof } from "../service/client/pow";
import type { OpeningPhase, Reservation } from "./opener";
import type { RecoveryDeps } from "./password-recovery";
import { PasswordRecoveryDialog } from "./PasswordRecoveryDialog";
import type { ClaimBody, SignupDeps } from "./self-signup";
import { SelfSignupDialog } from "./SelfSignupDialog";

const t = use_test_root();
const question = "你出生的城市是哪里？";
const choose: Reservation = { status: "choose", numbers: ["20001", "20002", "20003"], accountNumber: null, expiresAt: Date.parse("2099-01-01") };

beforeAll(() => {
  polyfill_dialogs();
});
afterEach(() => vi.useRealTimers());

async function render(tree: ReactNode) {
  await act(async () => t.root.render(<StrictMode>{tree}</StrictMode>));
}
const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const dialog = () => document.querySelector<HTMLDialogElement>("dialog[open]")!;
const title = () => dialog().querySelector("h2")?.textContent;
const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement | undefined;
const alerts = () => [...document.querySelectorAll(".ui-notice-danger")].map((n) => n.textContent);
const field = (label: string) => {
  const id = [...document.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
  return document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
};
async function type(label: string, value: string) {
  const element = field(label);
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
const click = (element: HTMLElement | undefined) => act(async () => element!.click());
const submit = () => act(async () => (dialog().querySelector("form") as HTMLFormElement).requestSubmit());

function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((done, fail) => ((resolve = done), (reject = fail)));
  return { promise, resolve, reject };
}

describe("the self sign-up dialog", () => {
  function scripted(opens: (() => Promise<Reservation>)[], claim: (body: ClaimBody) => Promise<unknown>) {
    const phases: ((p: OpeningPhase) => void)[] = [];
    const deps: Partial<SignupDeps> = {
      session_key: async () => "k".repeat(43),
      forget_session_key: () => undefined,
      opener: () => ({
        open: (_signal, on_phase) => {
          phases.push(on_phase);
          on_phase("numbers");
          return (opens.length > 1 ? opens.shift()! : opens[0]!)();
        },
      }),
      claim,
      contains_forbidden_term: () => false,
    };
    return { deps, phases };
  }

  it("opening, choosing with the focus on the chosen number, the form, the claim and the success view with copying", async () => {
    const opening = held<Reservation>();
    const claiming = held<unknown>();
    const claims: ClaimBody[] = [];
    const { deps } = scripted([() => opening.promise], (body) => (claims.push(body), claiming.promise));
    const copies: string[] = [];
    let copy_fails = false;
    const copy = async (text: string) => {
      if (copy_fails) throw new Error("无法写入剪贴板");
      copies.push(text);
    };
    const registered: string[] = [];
    await render(<SelfSignupDialog deps={deps} copy={copy} onClose={() => undefined} onRegistered={(n) => registered.push(n)} />);
    await settle();
    expect([title(), dialog().querySelector("[role=status]")?.textContent]).toEqual(["注册账号", "正在分配登录号码…"]);

    await act(async () => opening.resolve(choose));
    expect(title()).toBe("选择登录号码");
    const group = dialog().querySelector("[role=group]")!;
    expect(group.getAttribute("aria-label")).toBe("候选登录号码");
    const numbers = [...group.querySelectorAll("button")];
    expect(numbers.map((b) => [b.textContent, b.getAttribute("aria-pressed")])).toEqual([["20001", "false"], ["20002", "false"], ["20003", "false"]]);
    expect(document.activeElement).toBe(numbers[0]);
    expect(button("确认号码，下一步")!.disabled).toBe(true);
    await click(numbers[1]);
    expect([numbers[1]!.getAttribute("aria-pressed"), document.activeElement]).toEqual(["true", numbers[1]]);
    await click(button("确认号码，下一步"));

    expect([title(), dialog().querySelector(".signup-number-line")?.textContent]).toEqual(["注册账号", "已选号码：20002"]);
    const name = field("登录账号") as HTMLInputElement;
    expect([name.required, name.minLength, name.maxLength, name.placeholder, name.getAttribute("autocapitalize"), name.getAttribute("spellcheck")]).toEqual([
      true, 6, 16, "6–16 位，以字母开头", "none", "false",
    ]);
    const select = field("密保问题") as HTMLSelectElement;
    expect([select.required, select.options[0]!.textContent, select.options[0]!.disabled, select.options.length]).toEqual([true, "请选择密保问题", true, 8]);
    expect(button("返回选号")).toBeDefined();
    for (const [label, value] of [["登录账号", "newcomer01"], ["设置密码", "secret-pass"], ["确认密码", "secret-pass"], ["密保问题", question], ["密保答案", "上海"]]) {
      await type(label!, value!);
    }
    await submit();
    expect([button("正在注册…")?.disabled, (field("登录账号") as HTMLInputElement).disabled, dialog().getAttribute("aria-busy")]).toEqual([true, true, "true"]);
    await act(async () => claiming.resolve({ status: "created", accountNumber: "20002", username: "newcomer01" }));

    expect(title()).toBe("注册成功");
    expect(dialog().querySelector(".signup-success p")?.textContent).toBe("请妥善保存登录号码 20002 和登录账号 newcomer01。");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    await click(button("复制号码"));
    expect([copies, !!button("已复制")]).toEqual([["20002"], true]);
    await act(async () => vi.advanceTimersByTime(1_999));
    expect(button("复制号码")).toBeUndefined();
    await act(async () => vi.advanceTimersByTime(1));
    expect(button("复制号码")).toBeDefined();
    vi.useRealTimers();
    copy_fails = true;
    await click(button("复制账号"));
    expect([alerts(), !!button("复制账号")]).toEqual([["复制失败，请手动复制登录账号。"], true]);
    copy_fails = false;
    await click(button("复制账号"));
    expect([alerts(), copies]).toEqual([[], ["20002", "newcomer01"]]);
    await click(button("返回登录"));
    expect(registered).toEqual(["20002"]);
  });

  it("a claim without a number for a finished batch, and a repeat that reports the first account", async () => {
    const ready: Reservation = { status: "ready", numbers: [], accountNumber: "20009", expiresAt: Date.parse("2099-01-01") };
    for (const [reply, expected] of [
      [{ status: "claimed" }, ["本轮注册已提交", "这批号码的注册已结束，本次未创建新账号。如不确定先前的提交结果，请联系管理员。"]],
      [{ status: "claimed", accountNumber: "20009" }, ["本轮注册已提交", "请妥善保存登录号码 20009。本次未重复创建账号，密码以首次成功提交的为准。"]],
    ] as const) {
      const { deps } = scripted([async () => ready], async () => reply);
      await render(<SelfSignupDialog key={JSON.stringify(reply)} deps={deps} onClose={() => undefined} onRegistered={() => undefined} />);
      await settle();
      expect(dialog().querySelector(".signup-number-line")?.textContent).toBe("系统分配的登录号码：20009");
      expect(button("返回选号")).toBeUndefined();
      for (const [label, value] of [["登录账号", "newcomer01"], ["设置密码", "secret-pass"], ["确认密码", "secret-pass"], ["密保问题", question], ["密保答案", "上海"]]) {
        await type(label!, value!);
      }
      await submit();
      expect([title(), dialog().querySelector(".ui-modal-body")?.textContent]).toEqual(expected);
    }
  });

  it("a batch whose time runs out while the numbers are shown says so above them", async () => {
    let now = 0;
    const soon: Reservation = { ...choose, expiresAt: 1_500 };
    const { deps } = scripted([async () => soon], async () => null);
    deps.now = () => now;
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    await render(<SelfSignupDialog deps={deps} onClose={() => undefined} onRegistered={() => undefined} />);
    await settle();
    expect([title(), alerts()]).toEqual(["选择登录号码", []]);
    now = 1_000;
    await act(async () => vi.advanceTimersByTime(1_000));
    expect(alerts()).toEqual([]);
    now = 1_500;
    await act(async () => vi.advanceTimersByTime(1_000));
    expect([title(), alerts()]).toEqual(["选择登录号码", ["这批号码已过期，请重新获取。"]]);
  });

  it("an opening refused in the verify phase offers 重新验证; one without a message 重新加载", async () => {
    const { deps, phases } = scripted(
      [
        async () => {
          phases.at(-1)!("verify");
          throw new ApiError(400, "registration_pow_invalid", "安全验证未通过，请重新验证");
        },
        async () => {
          throw new Error("");
        },
        async () => choose,
      ],
      async () => null,
    );
    await render(<SelfSignupDialog deps={deps} onClose={() => undefined} onRegistered={() => undefined} />);
    await settle();
    expect(alerts()).toEqual(["安全验证未通过，请重新验证"]);
    await click(button("重新验证"));
    await settle();
    expect(alerts()).toEqual(["无法连接服务端，请重试。"]);
    await click(button("重新加载"));
    await settle();
    expect(title()).toBe("选择登录号码");
  });
});

describe("the password recovery dialog", () => {
  it("fills the account, waits for a proof, shows the line's states and hands the account back", async () => {
    const solves: { resolve: (p: PowProof) => void; reject: (e: unknown) => void }[] = [];
    const sent: Record<string, unknown>[] = [];
    const deps: RecoveryDeps = {
      fetch_pow_challenge: async () => ({ challengeId: "c", algorithm: "sha256", difficulty: 0, ttlSeconds: 60, payload: "p" }),
      solve_proof_of_work: () => new Promise<PowProof>((resolve, reject) => void solves.push({ resolve, reject })),
      reset: async (body) => {
        sent.push(body);
        if (sent.length === 1) throw new ApiError(400, "invalid_recovery_credentials");
        return null;
      },
      monotonic_now: () => 0,
    };
    const recovered: string[] = [];
    await render(<PasswordRecoveryDialog initialAccount="ab-c d12" deps={deps} onClose={() => undefined} onRecovered={(a) => recovered.push(a)} />);
    await settle();
    expect(title()).toBe("找回密码");
    const account = field("号码或登录账号") as HTMLInputElement;
    expect([account.value, document.activeElement, account.pattern]).toEqual(["abcd12", account, "(?:[0-9]{3,11}|[A-Za-z][A-Za-z0-9]{2,15})"]);
    expect([document.querySelector(".pow-line")?.textContent, button("提交")!.disabled]).toEqual(["安全验证中，请稍候…", true]);
    await act(async () => solves.at(-1)!.reject(new Error("pow_expired")));
    expect(document.querySelector(".pow-failed-icon")).not.toBeNull();
    await click(document.querySelector<HTMLButtonElement>(".pow-retry")!);
    await settle();
    await act(async () => solves.at(-1)!.resolve({ challengeId: "c2", nonce: 7, expiresAt: 60_000 }));
    expect([document.querySelector(".pow-line.ready")?.textContent, button("提交")!.disabled]).toEqual(["已通过安全验证", false]);
    for (const [label, value] of [["密保问题", question], ["密保答案", " 杭州 "], ["新密码", "fresh-pass"], ["确认新密码", "fresh-pass"]]) await type(label!, value!);
    await submit();
    expect([alerts(), button("提交")!.disabled, (field("密保答案") as HTMLInputElement).value]).toEqual([["号码或登录账号、密保问题或答案不正确"], true, " 杭州 "]);
    await settle();
    await act(async () => solves.at(-1)!.resolve({ challengeId: "c3", nonce: 8, expiresAt: 60_000 }));
    await submit();
    expect(sent.map((b) => [b.accountNumber, b.recoveryAnswer, (b.pow as { challengeId: string }).challengeId])).toEqual([
      ["abcd12", "杭州", "c2"],
      ["abcd12", "杭州", "c3"],
    ]);
    expect(recovered).toEqual(["abcd12"]);
  });
});
