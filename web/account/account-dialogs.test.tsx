// @vitest-environment jsdom
// The three account dialogs over a scripted service, rendered in StrictMode.
import { act, StrictMode, useState, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ConfirmDialog } from "../ui";
import { ApiError } from "../service/client/api-error";
import { set_backup_iterations_for_tests } from "../service/keys/key-backups";
import { AccountServiceContext, type AccountService } from "./account-service";
import { LoginNameDialog } from "./LoginNameDialog";
import { password_changed_notice } from "./password-change";
import { PasswordChangeDialog } from "./PasswordChangeDialog";
import { SecurityQuestionDialog } from "./SecurityQuestionDialog";
import { polyfill_dialogs } from "../testing/test-root";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const DAY = 86_400_000;
const NOW = Date.parse("2026-03-01T08:00:00Z");

type Call = { path: string; method: string; body: unknown };
type Answer = unknown | Error | (() => Promise<unknown>);

/** Replies per "METHOD path", taken in order (the last one stays); an Error is thrown. */
function scripted(routes: Record<string, Answer[]>): AccountService & { calls: Call[] } {
  const calls: Call[] = [];
  return {
    calls,
    now: () => NOW,
    request: async (path, options = {}) => {
      const method = options.method ?? "GET";
      calls.push({ path, method, body: options.body });
      const queue = routes[`${method} ${path}`];
      if (!queue || queue.length === 0) throw new ApiError(404, "not_found");
      const next = queue.length > 1 ? queue.shift() : queue[0];
      if (typeof next === "function") return (next as () => Promise<unknown>)();
      if (next instanceof Error) throw next;
      return next;
    },
  };
}

function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => (resolve = done));
  return { promise, resolve };
}

let host: HTMLElement;
let root: Root | null = null;

beforeAll(() => {
  polyfill_dialogs();
  set_backup_iterations_for_tests(1_000);
});
beforeEach(() => {
  host = document.createElement("div");
  document.body.append(host);
});
afterEach(async () => {
  await act(async () => root?.unmount());
  root = null;
  host.remove();
});

async function render(service: AccountService, tree: ReactNode) {
  await act(async () => {
    root = createRoot(host);
    root.render(
      <StrictMode>
        <AccountServiceContext.Provider value={service}>{tree}</AccountServiceContext.Provider>
      </StrictMode>,
    );
  });
}

const settle = () => act(async () => new Promise((done) => setTimeout(done, 0)));
const dialogs = () => [...document.querySelectorAll<HTMLDialogElement>("dialog[open]")];
const top = () => dialogs().at(-1)!;
const field = (label: string) => {
  const id = [...document.querySelectorAll("label")].find((l) => l.textContent === label)!.htmlFor;
  return document.getElementById(id) as HTMLInputElement | HTMLSelectElement;
};
const button = (text: string, within: ParentNode = document) =>
  [...within.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const alerts = () => [...document.querySelectorAll(".ui-notice-danger")].map((n) => n.textContent);
const notice = () => document.querySelector(".ui-notice-info")?.textContent;

async function type(label: string, value: string) {
  const element = field(label);
  const prototype = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
  await act(async () => {
    Object.getOwnPropertyDescriptor(prototype, "value")!.set!.call(element, value);
    element.dispatchEvent(new Event(element instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}

async function click(element: HTMLButtonElement) {
  await act(async () => element.click());
  await settle();
}

describe("LoginNameDialog", () => {
  const user = (over: Record<string, unknown> = {}) => ({ id: "u1", accountNumber: "10001", displayName: "林晓雨", avatarId: 1, username: "linxiaoyu", usernameChangedAt: null, ...over });
  const me = (over: Record<string, unknown> = {}) => ({ user: user(over) });

  async function open(routes: Record<string, Answer[]>, on_close: () => void = () => {}) {
    const service = scripted({ "GET /auth/me": [me()], ...routes });
    await render(service, <LoginNameDialog session={{ sessionId: "s1", user: user() }} onClose={on_close} />);
    await settle();
    return service;
  }

  async function change_to(name: string) {
    await type("新登录账号", name);
    await click(button("确认修改", dialogs()[0]));
  }

  it.each([
    ["29 days and 1 hour ago", NOW - 29 * DAY - 3_600_000, "还需 1 天才能修改登录账号", true],
    ["exactly 30 days ago", NOW - 30 * DAY, "每30天可修改一次，请谨慎设置", false],
    ["never", null, "每30天可修改一次，请谨慎设置", false],
  ])("a last change %s: %s", async (_name, at, text, disabled) => {
    await open({ "GET /auth/me": [me({ usernameChangedAt: at === null ? null : new Date(at).toISOString() })] });
    expect(notice()).toBe(text);
    expect(field("新登录账号").disabled).toBe(disabled);
    expect(field("新登录账号").value).toBe("linxiaoyu");
  });

  it("a failed fetch, or a reply without a user, leaves the form disabled with its text", async () => {
    for (const reply of [new TypeError("offline"), { account: {} }]) {
      await open({ "GET /auth/me": [reply] });
      expect(alerts()).toEqual(["无法获取修改期限，请关闭后重试"]);
      expect(field("新登录账号").disabled).toBe(true);
      await act(async () => root?.unmount());
    }
  });

  it("a rule failure is shown above the field and nothing is sent", async () => {
    const service = await open({});
    await change_to("9lives2026");
    expect(alerts()).toEqual(["登录账号须以英文字母开头"]);
    expect(service.calls.filter((c) => c.method === "PUT")).toEqual([]);
    expect(dialogs()).toHaveLength(1);
  });

  it("maps every refusal and a network failure, keeping the input, and confirms with the protection sentence", async () => {
    const table: [Error, string][] = [
      [new ApiError(409, "username_protected"), "该登录账号处于7天保护期，请换一个"],
      [new ApiError(400, "invalid_username"), "登录账号不符合要求，请按输入框上方的规则修改"],
      [new ApiError(409, "username_taken"), "登录账号已被使用，请换一个"],
      [new ApiError(400, "username_number_mismatch"), "使用user加数字作为登录账号时，数字必须是自己的号码"],
      [new ApiError(400, "username_unchanged"), "请输入与当前不同的登录账号"],
      [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
      [new ApiError(401, "unauthorized"), "登录已失效，请重新登录"],
      [new ApiError(503, "service_unavailable"), "修改失败，请稍后重试"],
      [new TypeError("Failed to fetch"), "网络异常，请关闭后重新查看修改结果"],
    ];
    const service = await open({ "PUT /auth/username": table.map(([error]) => error) });
    await change_to("xiaoyu2026");
    for (const [, text] of table) {
      expect(top().querySelector(".ui-modal-heading h2")?.textContent).toBe("确认修改登录账号");
      expect(top().querySelector(".ui-modal-heading p")?.textContent).toBe(
        "确定将登录账号修改为 @xiaoyu2026 吗？修改成功后，30天才能再次修改登录账号。原登录账号将锁定保护7天。",
      );
      await click(button("确认修改", top()));
      expect([alerts(), dialogs().length, field("新登录账号").value]).toEqual([[text], 1, "xiaoyu2026"]);
      await click(button("确认修改", dialogs()[0]));
    }
    expect(service.calls.filter((c) => c.method === "PUT").map((c) => c.body)).toEqual(table.map(() => ({ username: "xiaoyu2026" })));
    // "返回编辑" goes back to the form.
    await click(button("返回编辑", top()));
    expect(dialogs()).toHaveLength(1);
  });

  it("a case-only change is confirmed without the protection sentence", async () => {
    await open({});
    await change_to("LinXiaoyu");
    expect(top().querySelector(".ui-modal-heading p")?.textContent).toBe("确定将登录账号修改为 @LinXiaoyu 吗？修改成功后，30天才能再次修改登录账号。");
  });

  it("a cooldown refusal fetches the record again and the form shows the remaining days", async () => {
    let refused = false;
    const service = await open({
      "GET /auth/me": [async () => (refused ? me({ usernameChangedAt: new Date(NOW - 10 * DAY).toISOString() }) : me())],
      "PUT /auth/username": [
        async () => {
          refused = true;
          throw new ApiError(409, "username_cooldown");
        },
      ],
    });
    const fetched = service.calls.filter((c) => c.path === "/auth/me").length;
    await change_to("xiaoyu2026");
    await click(button("确认修改", top()));
    expect(alerts()).toEqual(["距离上次修改尚未满30天，请关闭后重新查看剩余天数"]);
    expect(service.calls.filter((c) => c.path === "/auth/me")).toHaveLength(fetched + 1);
    expect([notice(), field("新登录账号").disabled, field("新登录账号").value]).toEqual(["还需 20 天才能修改登录账号", true, "xiaoyu2026"]);
  });

  it("a change sends the page event with the session's ids, whatever members the reply carries, and closes", async () => {
    const details: unknown[] = [];
    const listener = (event: Event) => details.push((event as CustomEvent).detail);
    window.addEventListener("quorvin-username-changed", listener);
    let closed = 0;
    const reply = { username: "xiaoyu2026", usernameChangedAt: "2026-03-01T08:00:00.000Z", userId: "intruder", sessionId: "other-session" };
    try {
      await open({ "PUT /auth/username": [reply] }, () => closed++);
      await change_to("xiaoyu2026");
      await click(button("确认修改", top()));
    } finally {
      window.removeEventListener("quorvin-username-changed", listener);
    }
    expect(details).toEqual([{ ...reply, userId: "u1", sessionId: "s1" }]);
    expect(closed).toBe(1);
  });
});

/** The page around the two change dialogs: it closes the dialog and shows the notice on success. */
function Page({ dialog }: { dialog: "password" | "security" }) {
  const [open, set_open] = useState(true);
  const [done, set_done] = useState(false);
  const changed = () => {
    set_open(false);
    set_done(true);
  };
  const Dialog = dialog === "password" ? PasswordChangeDialog : SecurityQuestionDialog;
  return (
    <>
      {open && <Dialog onClose={() => set_open(false)} onChanged={changed} />}
      {done && <ConfirmDialog title={password_changed_notice.title} description="changed" onConfirm={() => set_done(false)} />}
    </>
  );
}

describe("PasswordChangeDialog", () => {
  async function fill(old_password: string, new_password: string, confirmation = new_password) {
    await type("旧密码", old_password);
    await type("新密码", new_password);
    await type("确认新密码", confirmation);
  }

  it.each([
    ["six blanks", "old-pass", "      ", "      ", "新密码不能与旧密码相同或仅包含空格"],
    ["the old password again", "same-pass", "same-pass", "same-pass", "新密码不能与旧密码相同或仅包含空格"],
    ["a confirmation that differs", "old-pass", "new-pass-1", "new-pass-2", "两次输入的新密码不一致"],
  ])("%s is refused before anything is sent", async (_name, old_password, new_password, confirmation, text) => {
    const service = scripted({});
    await render(service, <Page dialog="password" />);
    await fill(old_password, new_password, confirmation);
    await click(button("确认修改"));
    expect([alerts(), service.calls]).toEqual([[text], []]);
  });

  it("maps every refusal and a network failure, keeping the input", async () => {
    const table: [Error, string][] = [
      [new ApiError(400, "incorrect_password"), "旧密码不正确，请重新输入"],
      [new ApiError(400, "invalid_new_password"), "请输入与旧密码不同的 6–32 位新密码"],
      [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
      [new ApiError(409, "backup_changed"), "设备信息已更新，请重新提交"],
      [new ApiError(401, "unauthorized"), "登录已失效，请重新登录"],
      [new ApiError(500, "HTTP_500"), "修改失败，请稍后重试"],
      [new TypeError("Failed to fetch"), "修改失败，请检查网络后重试"],
    ];
    const service = scripted({ "GET /devices/key-backups": [{ backups: [] }], "PUT /auth/password": table.map(([error]) => error) });
    await render(service, <Page dialog="password" />);
    await fill("old-pass", "new-pass");
    for (const [, text] of table) {
      await click(button("确认修改"));
      expect([alerts(), field("旧密码").value, field("新密码").value]).toEqual([[text], "old-pass", "new-pass"]);
    }
    expect(service.calls.filter((c) => c.method === "PUT")).toHaveLength(table.length);
  });

  it("a damaged listing counts as a failure of the change", async () => {
    const service = scripted({ "GET /devices/key-backups": [new TypeError("offline")] });
    await render(service, <Page dialog="password" />);
    await fill("old-pass", "new-pass");
    await click(button("确认修改"));
    expect(alerts()).toEqual(["修改失败，请检查网络后重试"]);
  });

  it("'取消' stays usable while the change runs; its success still brings the notice", async () => {
    const reply = deferred();
    const service = scripted({ "GET /devices/key-backups": [{ backups: [] }], "PUT /auth/password": [() => reply.promise] });
    await render(service, <Page dialog="password" />);
    await fill("old-pass", "new-pass");
    await click(button("确认修改"));
    expect(button("修改中…").disabled).toBe(true);
    expect(field("旧密码").disabled).toBe(true);
    await click(button("取消"));
    expect(dialogs()).toHaveLength(0);
    await act(async () => reply.resolve(null));
    await settle();
    expect(top().querySelector("h2")?.textContent).toBe("修改成功");
    expect(service.calls.at(-1)?.body).toEqual({ oldPassword: "old-pass", newPassword: "new-pass", backups: [], backupSnapshot: [] });
  });
});

describe("SecurityQuestionDialog", () => {
  it("offers the placeholder and the seven questions", async () => {
    await render(scripted({}), <Page dialog="security" />);
    const options = [...(field("新的密保问题") as HTMLSelectElement).options];
    expect(options.map((o) => [o.textContent, o.disabled])[0]).toEqual(["请选择新的密保问题", true]);
    expect(options.slice(1).map((o) => o.value)).toHaveLength(7);
  });

  it("an answer of blanks is refused; one with blanks around it is sent trimmed and the fields are emptied", async () => {
    const service = scripted({ "PUT /auth/recovery": [null] });
    let changed = 0;
    await render(service, <SecurityQuestionDialog onClose={() => {}} onChanged={() => changed++} />);
    await type("新的密保问题", "你出生的城市是哪里？");
    await type("新的密保答案", "   ");
    await type("当前密码", "demo-pass");
    await click(button("确认修改"));
    expect([alerts(), service.calls]).toEqual([["请输入当前密码、选择新的密保问题并填写新的密保答案"], []]);
    await type("新的密保答案", "  杭州 ");
    const [answer, password] = [field("新的密保答案"), field("当前密码")];
    await click(button("确认修改"));
    expect(service.calls.map((c) => c.body)).toEqual([{ currentPassword: "demo-pass", recoveryQuestion: "你出生的城市是哪里？", recoveryAnswer: "杭州" }]);
    expect([answer.value, password.value, field("新的密保问题").value, changed]).toEqual(["", "", "你出生的城市是哪里？", 1]);
  });

  it("maps every refusal and a network failure, keeping the input; '取消' waits while busy", async () => {
    const held = deferred();
    const table: [Error | (() => Promise<unknown>), string][] = [
      [new ApiError(400, "incorrect_password"), "当前密码不正确，请重新输入"],
      [new ApiError(400, "invalid_recovery_answer"), "请输入有效的密保答案"],
      [new ApiError(429, "rate_limited"), "尝试次数过多，请稍后再试"],
      [new ApiError(401, "unauthorized"), "登录已失效，请重新登录"],
      [new ApiError(403, "forbidden"), "修改失败，请稍后重试"],
      [() => held.promise.then(() => Promise.reject(new TypeError("Failed to fetch"))), "修改失败，请检查网络后重试"],
    ];
    const service = scripted({ "PUT /auth/recovery": table.map(([error]) => error) });
    await render(service, <Page dialog="security" />);
    await type("新的密保问题", "你的第一只宠物叫什么名字？");
    await type("新的密保答案", "豆豆");
    await type("当前密码", "demo-pass");
    for (const [answer, text] of table) {
      await click(button("确认修改"));
      if (typeof answer === "function") {
        expect(button("取消").disabled).toBe(true);
        await act(async () => held.resolve(null));
        await settle();
      }
      expect([alerts(), field("新的密保答案").value, field("当前密码").value]).toEqual([[text], "豆豆", "demo-pass"]);
    }
  });
});
