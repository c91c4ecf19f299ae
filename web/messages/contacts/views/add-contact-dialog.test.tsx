// @vitest-environment jsdom
// The add-contact dialog against a scripted service, on fake timers: the number states, when a
// lookup goes out, which answer counts, and how a request ends.
import { act, StrictMode } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../../testing/test-root";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../../service/client/test-fetch";
import { AddContactDialog, type AddContactDialogProps } from "./AddContactDialog";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});
beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const AUTH = { sessionId: "s1", user: { id: "me", accountNumber: "10001" } };
const user = (number: string, extra: Record<string, unknown> = {}) => ({ id: `u${number}`, displayName: `<b>用户${number}</b>`, accountNumber: number, avatarId: 2, isContact: false, pendingRequest: false, ...extra });

type Handler = (call: FakeCall) => Response | Promise<Response>;
function service(handler: Handler) {
  const { calls } = install_fake_fetch(handler);
  return { calls, lookups: () => calls.filter((c) => c.path.startsWith("/users/lookup")).map((c) => c.path.split("=")[1]), posts: () => calls.filter((c) => c.method === "POST") };
}
const lookups_answer: Handler = (call) => {
  if (call.path.startsWith("/users/lookup")) return json_reply(200, { user: user(call.path.split("=")[1]!) });
  return json_reply(204, null);
};

const text = () => document.body.textContent ?? "";
const input = () => document.body.querySelector<HTMLInputElement>("input[name=accountNumber]")!;
const button = (label: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const flush = () => act(async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
});

function type(value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input(), value);
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function wait(ms: number) {
  await act(async () => vi.advanceTimersByTime(ms));
  await flush();
}
// As the application renders it: strict mode mounts, cleans up and mounts again.
function open(props: Partial<AddContactDialogProps> = {}) {
  act(() =>
    view.root.render(
      <StrictMode>
        <AddContactDialog auth={AUTH} onClose={() => {}} {...props} />
      </StrictMode>,
    ),
  );
}

describe("AddContactDialog", () => {
  it("shows the idle text, then the number hint for text that is no number", () => {
    service(lookups_answer);
    open();
    expect(text()).toContain("通过号码找到对方");
    expect(text()).toContain("输入 3–11 位数字号码后自动搜索");
    for (const value of ["12", "123456789012", "12a4"]) {
      type(value);
      expect(text()).toContain("请输入 3–11 位数字号码");
    }
  });

  it("looks a number up 350 ms after the last change, and at once on Enter", async () => {
    const s = service(lookups_answer);
    open();
    type("12");
    type("123");
    expect(text()).toContain("正在查找…");
    await wait(349);
    expect(s.lookups()).toEqual([]);
    await wait(1);
    expect(s.lookups()).toEqual(["123"]);
    expect(text()).toContain("登录号码 123");

    type("4567");
    act(() => input().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true })));
    await flush();
    expect(s.lookups()).toEqual(["123", "4567"]);
    await wait(400);
    expect(s.lookups()).toEqual(["123", "4567"]);
    // Names from other users are text, never markup.
    expect(document.body.querySelector(".add-contact-name")?.textContent).toBe("<b>用户4567</b>");
    expect(document.body.querySelector(".add-contact-name b")).toBeNull();
  });

  it("never looks up the own number; a found user with it counts as the own account", async () => {
    const s = service(() => json_reply(200, { user: user("10001", { id: "someone" }) }));
    open();
    type("10001");
    await wait(1000);
    expect(s.lookups()).toEqual([]);
    expect(text()).toContain("这是你自己的账号，不能添加自己为联系人");
    // The service may answer the own account for another spelling of it.
    type("010001");
    s.calls.length = 0;
    await wait(350);
    expect(text()).toContain("这是你自己的账号，不能添加自己为联系人");
    expect(text()).not.toContain("发送请求");
  });

  it("shows only the newest lookup's answer when two come back out of order", async () => {
    const first = deferred<Response>();
    const second = deferred<Response>();
    service((call) => (call.path.endsWith("=111") ? first.promise : second.promise));
    open();
    type("111");
    await wait(350);
    type("222");
    await wait(350);
    second.resolve(json_reply(200, { user: user("222") }));
    await flush();
    first.resolve(json_reply(200, { user: user("111") }));
    await flush();
    expect(text()).toContain("登录号码 222");
    expect(text()).not.toContain("登录号码 111");
  });

  it("tells a number nobody has", async () => {
    service(() => json_reply(404, { error: "user_not_found" }));
    open();
    type("55555");
    await wait(350);
    expect(text()).toContain("未找到该用户");
    expect(text()).toContain("请确认号码输入是否正确");
  });

  it.each([
    ["sent", json_reply(204, null), "好友请求已发送，等待对方处理", true],
    ["already pending", json_reply(409, { error: "request_pending" }), "好友请求已发送，等待对方处理", true],
    ["already a contact", json_reply(409, { error: "already_contact" }), "对方已在联系人列表", false],
    ["a refusal with Chinese text", json_reply(500, { error: "对方暂时无法接收请求" }), "对方暂时无法接收请求", false],
    ["an unknown failure", json_reply(500, { error: "boom" }), "发送失败，请稍后重试", false],
  ])("a request that ends %s", async (_what, reply, shown, changed) => {
    const s = service((call) => (call.method === "POST" ? reply : lookups_answer(call)));
    const changes: number[] = [];
    open({ onContactsChanged: () => void changes.push(1) });
    type("20002");
    await wait(350);
    act(() => {
      const note = document.body.querySelector<HTMLTextAreaElement>("textarea[name=note]")!;
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(note, " 你好 ");
      note.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("发送请求").click());
    await flush();
    expect(s.posts().map((c) => [c.path, c.body])).toEqual([["/contact-requests", { accountNumber: "20002", message: "你好" }]]);
    expect(text()).toContain(shown);
    expect(changes.length > 0).toBe(changed);
    expect(text().includes("等待处理")).toBe(changed);
  });

  it("opened from details skips the number step, names the group and sends it", async () => {
    const s = service(() => json_reply(204, null));
    open({ user: user("30003"), sourceGroup: { id: "g1", name: "X" } });
    expect(input()).toBeNull();
    expect(text()).toContain("来自群聊「X」");
    await act(async () => button("发送请求").click());
    await flush();
    expect(s.posts().map((c) => c.body)).toEqual([{ accountNumber: "30003", message: "", sourceGroupId: "g1" }]);
    expect(s.lookups()).toEqual([]);
  });

  it("offers a contact the conversation, and says when it cannot be opened", async () => {
    let fail = true;
    const s = service((call) => {
      if (call.method === "POST") return fail ? json_reply(500, { error: "boom" }) : json_reply(200, { id: "c-9" });
      return json_reply(200, { user: user("40004", { isContact: true }) });
    });
    const opened: string[] = [];
    let closed = 0;
    open({ onOpenConversation: (id) => void opened.push(id), onClose: () => void closed++ });
    type("40004");
    await wait(350);
    expect(text()).toContain("已在联系人列表");
    await act(async () => button("发消息").click());
    await flush();
    expect(text()).toContain("无法发起会话，请稍后重试");
    fail = false;
    await act(async () => button("发消息").click());
    await flush();
    expect(s.posts().at(-1)?.body).toEqual({ otherUserId: "u40004" });
    expect([opened, closed]).toEqual([["c-9"], 1]);
  });

  it("shows a pending request as such, with no way to send another", async () => {
    service(() => json_reply(200, { user: user("50005", { pendingRequest: true }) }));
    open();
    type("50005");
    await wait(350);
    expect(text()).toContain("已发送请求，等待对方处理");
    expect(text()).toContain("等待处理");
    expect(button("发送请求")).toBeUndefined();
  });
});
