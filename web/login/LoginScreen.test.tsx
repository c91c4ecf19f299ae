// @vitest-environment jsdom
import { StrictMode } from "react";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { login_world, remembered, session_reply, settle, type LoginWorld } from "./login-test-kit";
import type { AppSessionState } from "./login-rules";

const key_sequences = vi.hoisted(() => [] as { userId: string; sessionId: string; deviceId: string; signal: AbortSignal }[]);
vi.mock(import("../messages/core/session-start"), async (original) => ({
  ...(await original()),
  run_key_sequence: async (request) => {
    key_sequences.push(request);
  },
}));

const { LoginScreen } = await import("./LoginScreen");
const { signed_in_layout } = await import("../shell/AppRoot");
const { DesktopFrame } = await import("../shell/chrome/DesktopFrame");
// The signed-in layout's module is loaded up front, as the page loads it once the restore started.
await (await import("../shell/chat-shell/lazy-chat-shell")).preload_chat_shell();
await (await import("../service/realtime/realtime")).load_envelope_codec();

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

class FakeSocket {
  static made: FakeSocket[] = [];
  binaryType = "blob";
  readyState = 0;
  onopen: (() => void) | null = null;
  onmessage: ((event: unknown) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  closed = false;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
  send(): void {}
  close(): void {
    this.closed = true;
  }
}

let world: LoginWorld;
let host: HTMLElement;
let root: Root | null = null;

async function render(strict = false, search = "") {
  const states: AppSessionState[] = [];
  const tree = (
    <MemoryRouter initialEntries={[`/${search}`]}>
      <DesktopFrame platform="desktop">
        <LoginScreen platform="desktop" onStateChange={(state) => states.push(state)} signedIn={signed_in_layout("desktop")} />
      </DesktopFrame>
    </MemoryRouter>
  );
  await act(async () => {
    root = createRoot(host);
    root.render(strict ? <StrictMode>{tree}</StrictMode> : tree);
  });
  return states;
}

const $ = <T extends Element = Element>(selector: string) => host.querySelector<T>(selector);
async function advance(ms: number) {
  await act(async () => settle(ms));
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(Date.UTC(2026, 0, 1));
  FakeSocket.made = [];
  key_sequences.length = 0;
  vi.stubGlobal("WebSocket", FakeSocket);
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  host.remove();
  await settle();
  world.uninstall();
  vi.useRealTimers();
});

function slow_restore(ms: number) {
  world = login_world({
    "/auth/refresh": [() => new Promise((resolve) => setTimeout(() => resolve(Response.json(session_reply(1))), ms))],
  });
  world.stored.text = remembered();
}

describe("restoring at start", () => {
  it("a restore of 250 ms shows nothing but the frame", async () => {
    slow_restore(250);
    await render();
    await advance(249);
    expect($(".desktop-app-frame")).not.toBeNull();
    expect([$(".login-recovery-progress"), $(".login-page"), $(".chat-shell")]).toEqual([null, null, null]);
    await advance(1);
    expect($(".app-shell.authenticated .chat-shell[data-page='chat']")).not.toBeNull();
  });

  it("a restore of 3 s shows the spinner from 300 ms and the text from 2,000 ms", async () => {
    slow_restore(3000);
    await render();
    await advance(299);
    expect($(".login-recovery-progress")).toBeNull();
    await advance(1);
    expect($(".login-recovery-progress .pow-spinner")).not.toBeNull();
    expect($(".login-recovery-progress")?.getAttribute("aria-label")).toBe("正在连接");
    expect($(".login-checking")).toBeNull();
    await advance(1699);
    expect($(".login-checking")).toBeNull();
    await advance(1);
    expect($(".login-checking")?.textContent).toBe("正在连接，请稍候…");
    expect($(".login-checking-shell")?.getAttribute("aria-busy")).toBe("true");
  });

  it("a blocking message offers 前往登录 and 重试", async () => {
    world = login_world({ "/auth/refresh": [[409, { error: "refresh_raced" }]] });
    world.stored.text = remembered();
    const states = await render();
    await advance(1000);
    expect($(".login-checking[role='alert']")?.textContent).toBe("登录状态正在同步，请稍后重试。");
    const buttons = [...host.querySelectorAll(".login-recovery-actions button")].map((b) => b.textContent);
    expect(buttons).toEqual(["前往登录", "重试"]);
    expect(states.at(-1)).toBe("restoring");
    await act(async () => (host.querySelector(".login-recovery-actions button") as HTMLButtonElement).click());
    expect($(".login-page")).not.toBeNull();
    expect(states.at(-1)).toBe("signed-out");
  });
});

describe("the signed-in layout", () => {
  it("under StrictMode a restore makes one refresh, the core one socket and one key sequence; sign-out ends them", async () => {
    world = login_world({ "/auth/refresh": [[200, session_reply(1)]], "/auth/logout": [[204, null]] });
    world.stored.text = remembered();
    await render(true);
    await advance(100);
    expect(world.count("/auth/refresh")).toBe(1);
    expect($(".app-shell.authenticated .chat-shell.dock-shell")).not.toBeNull();
    for (const element of [document.documentElement, document.body]) expect(element.classList.contains("quorvin-authenticated")).toBe(true);
    expect(FakeSocket.made.filter((s) => !s.closed)).toHaveLength(1);
    expect(key_sequences.map(({ userId, sessionId, deviceId }) => [userId, sessionId, deviceId])).toEqual([["u1", "s1", "d1"]]);
    expect(key_sequences[0]!.signal.aborted).toBe(false);

    await act(async () => {
      await (window.__quorvinProbe!.signOut as () => Promise<void>)();
    });
    await advance(0);
    expect(key_sequences[0]!.signal.aborted).toBe(true);
    expect(FakeSocket.made.every((s) => s.closed)).toBe(true);
    expect($(".login-page")).not.toBeNull();
    expect(document.body.classList.contains("quorvin-authenticated")).toBe(false);
    expect((window.__quorvinProbe!.session as () => unknown)()).toEqual({ state: "signed-out", userId: null, sessionId: null });
  });
});

describe("the login page", () => {
  it.each([
    ["?g=AbCdEf123_-x", true],
    ["?g=AbCdEf123_-", false],
    ["?g=AbCdEf123_-xy", false],
    ["?g=<b>AbCdEf1", false],
    ["?groupInvite=zzzzzzzzzzzz&g=AbCdEf123_-x", true],
  ])("with the token %s shows the note, the sign-up link: %s", async (search, link) => {
    world = login_world();
    await render(false, search);
    await advance(0);
    const note = $(".login-invitation");
    expect(note?.textContent?.startsWith("登录后可查看群邀请。")).toBe(true);
    expect(note?.querySelector("b")).toBeNull();
    const anchor = note?.querySelector("a");
    expect(anchor?.textContent ?? null).toBe(link ? "没有账号？注册" : null);
    if (link) expect(anchor!.getAttribute("href")).toBe("http://127.0.0.1:8787/?r=AbCdEf123_-x");
  });

  it("shows the form with its limits, hints, completion and the remember switch", async () => {
    world = login_world();
    await render();
    await advance(0);
    const account = $("input[name='account']") as HTMLInputElement;
    const password = $("input[name='password']") as HTMLInputElement;
    expect([account.required, account.minLength, account.maxLength, account.placeholder, account.autocomplete]).toEqual([
      true, 3, 16, "请输入号码或登录账号", "username",
    ]);
    expect(["autocapitalize", "autocorrect", "spellcheck"].map((name) => account.getAttribute(name))).toEqual(["none", "off", "false"]);
    expect([password.type, password.required, password.maxLength, password.placeholder, password.autocomplete]).toEqual([
      "password", true, 100, "请输入密码", "current-password",
    ]);
    const toggle = $(".login-remember [role='switch']")!;
    expect([toggle.getAttribute("aria-label"), toggle.getAttribute("aria-checked"), toggle.className]).toEqual([
      "记住设备 (30天)", "true", "theme-toggle theme-toggle-switch",
    ]);
    expect(toggle.querySelector(".theme-toggle-thumb")).not.toBeNull();
    expect($(".pow-line.ready")?.textContent).toBe("已通过安全验证");
    expect(($(".login-submit") as HTMLButtonElement).disabled).toBe(false);
    expect($(".login-invitation")).toBeNull();
    expect([$(".login-signup")?.textContent, $(".login-recover")?.textContent]).toEqual(["注册", "找回密码"]);
  });
});

describe("the sign-up and recovery dialogs", () => {
  beforeEach(() => {
    HTMLDialogElement.prototype.show ??= function (this: HTMLDialogElement) {
      this.setAttribute("open", "");
    };
    HTMLDialogElement.prototype.showModal ??= HTMLDialogElement.prototype.show;
    HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
      this.removeAttribute("open");
    };
  });
  const dialog = () => document.querySelector("dialog[open]");
  const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
  async function type(label: string, value: string) {
    const id = [...document.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
    const element = document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
    const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    await act(async () => {
      Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(element, value);
      element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
    });
  }
  const question = "你出生的城市是哪里？";

  it("注册: the new number goes into the account field, the password and message go, the dialog closes, a new proof", async () => {
    world = login_world({
      "/registration/self-signup": [
        [200, { status: "ready", accountNumber: "20009", expiresAt: "2099-01-01T00:00:00.000Z" }],
        [200, { status: "created", accountNumber: "20009", username: "newcomer01" }],
      ],
    });
    await render();
    await advance(0);
    await type("密码", "typed-before");
    await act(async () => $<HTMLButtonElement>(".login-signup")!.click());
    await advance(0);
    expect(dialog()?.querySelector(".signup-number-line")?.textContent).toBe("系统分配的登录号码：20009");
    for (const [label, value] of [["登录账号", "newcomer01"], ["设置密码", "secret-pass"], ["确认密码", "secret-pass"], ["密保问题", question], ["密保答案", "上海"]]) {
      await type(label!, value!);
    }
    await act(async () => dialog()!.querySelector("form")!.requestSubmit());
    await advance(0);
    expect(dialog()?.querySelector("h2")?.textContent).toBe("注册成功");
    const proofs = world.count("/auth/pow/challenge");
    await act(async () => button("返回登录").click());
    await advance(0);
    expect(dialog()).toBeNull();
    expect([$<HTMLInputElement>("input[name='account']")!.value, $<HTMLInputElement>("input[name='password']")!.value]).toEqual(["20009", ""]);
    expect(world.count("/auth/pow/challenge")).toBe(proofs + 1);
    expect(world.calls.filter((c) => c.path === "/registration/self-signup").map((c) => [c.credentials, (c.body as { action: string }).action])).toEqual([
      ["omit", "open"],
      ["omit", "claim"],
    ]);
  });

  it("找回密码: the reset notice hides, the dialog takes the account; success shows the notice with the account", async () => {
    world = login_world({ "/auth/recovery/reset": [[204, null]] });
    await render();
    await advance(0);
    await type("号码或登录账号", "user-10001");
    await act(async () => $<HTMLButtonElement>(".login-recover")!.click());
    await advance(0);
    expect(dialog()?.querySelector("h2")?.textContent).toBe("找回密码");
    expect((dialog()!.querySelector("input[name='account']") as HTMLInputElement).value).toBe("user10001");
    for (const [label, value] of [["密保问题", question], ["密保答案", "杭州"], ["新密码", "fresh-pass"], ["确认新密码", "fresh-pass"]]) await type(label!, value!);
    await advance(0);
    const proofs = world.count("/auth/pow/challenge");
    await act(async () => dialog()!.querySelector("form")!.requestSubmit());
    await advance(0);
    expect(dialog()).toBeNull();
    expect($(".login-reset-notice")?.textContent).toBe("密码已重置，请使用新密码登录。");
    expect($<HTMLInputElement>("input[name='account']")!.value).toBe("user10001");
    expect(world.count("/auth/pow/challenge")).toBe(proofs + 1);
    await act(async () => $<HTMLButtonElement>(".login-recover")!.click());
    expect($(".login-reset-notice")).toBeNull();
  });
});
