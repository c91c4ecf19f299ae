// @vitest-environment jsdom
// The user details against a scripted service: the remark dialog and what a save does to the
// cached contacts, copying, the group restriction, the mutual groups and the contact-only rows.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../../testing/test-root";
import { ApiError } from "../../../service/client/api-error";
import { install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../../service/client/test-fetch";
import { contacts_key } from "../contacts-query";
import type { ContactRecord } from "../contact-records";
import { UserDetails, type UserDetailsProps } from "./UserDetails";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const PEER = { id: "u2", displayName: "李四", accountNumber: "20002", avatarId: 3 };
const as_contact = (remark = ""): ContactRecord => ({ ...PEER, online: false, remark });

type Handler = (call: FakeCall) => Response | Promise<Response> | undefined;
function service(handler: Handler = () => undefined, contacts: ContactRecord[] = [as_contact("阿四")]) {
  let list = contacts;
  const fake = install_fake_fetch((call) => {
    const own = handler(call);
    if (own) return own;
    if (call.path === "/contacts") return json_reply(200, { contacts: list });
    if (call.path.endsWith("/mutual-groups")) return json_reply(200, { groups: [{ id: "g1", name: "读书会", avatarId: 1 }] });
    if (call.path.startsWith("/message-retention/")) return json_reply(200, { retention: null });
    return json_reply(404, { error: "not_found" });
  });
  return { calls: fake.calls, set_contacts: (next: ContactRecord[]) => (list = next), count: (path: string) => fake.calls.filter((c) => c.path === path).length };
}

const flush = () => act(async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
});
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);

async function show(props: Partial<UserDetailsProps> = {}) {
  const client = new QueryClient();
  // A new client is a new tree: a mounted query keeps the client it started with.
  act(() => view.root.render(null));
  await act(async () =>
    view.root.render(
      <QueryClientProvider client={client}>
        <UserDetails user={PEER} currentUserId="me" sessionId="s1" embedded onBack={() => {}} {...props} />
      </QueryClientProvider>,
    ),
  );
  await flush();
  return client;
}

async function click(label: string) {
  await act(async () => button(label)!.click());
  await flush();
}

function type_name(value: string) {
  const input = document.body.querySelector<HTMLInputElement>("input[name=name]")!;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
async function save() {
  await act(async () => document.body.querySelector<HTMLFormElement>("form")!.requestSubmit());
  await flush();
}

describe("the remark dialog", () => {
  it("names the remark in the length error and saves nothing", async () => {
    const s = service();
    await show();
    await click("备注：阿四");
    expect(text()).toContain("支持在文字中间输入空格、短横线和下划线，留空可清除备注。");
    type_name("备".repeat(21));
    await save();
    expect(text()).toContain("备注长度须为 2–20 字（首尾空格不计）");
    expect(s.calls.filter((c) => c.method === "PUT")).toEqual([]);
  });

  it("saves an empty remark, which clears it in the cached contacts", async () => {
    const s = service((call) => (call.method === "PUT" ? json_reply(200, { remark: "" }) : undefined));
    const client = await show();
    await click("备注：阿四");
    type_name("");
    await save();
    expect(s.calls.filter((c) => c.method === "PUT").map((c) => [c.path, c.body])).toEqual([["/contacts/u2/remark", { remark: "" }]]);
    expect((client.getQueryData(contacts_key("me")) as ContactRecord[])[0]!.remark).toBe("");
    expect(button("设置备注")).toBeDefined();
    expect(document.body.querySelector("input[name=name]")).toBeNull();
  });

  it("writes the remark the service kept into the cache", async () => {
    service((call) => (call.method === "PUT" ? json_reply(200, { remark: "老同学" }) : undefined));
    const client = await show();
    await click("备注：阿四");
    type_name(" 老同学 ");
    await save();
    expect((client.getQueryData(contacts_key("me")) as ContactRecord[])[0]!.remark).toBe("老同学");
    expect(button("备注：老同学")).toBeDefined();
  });

  it.each([
    ["the session changed", () => Promise.reject(new ApiError(401, "session_changed")), "登录状态已变化，请重新打开详情后再设置备注。", false],
    ["the contact is gone", () => json_reply(404, { error: "contact_not_found" }), "对方已不在联系人中，无法保存备注。", true],
    ["the save fails", () => json_reply(500, { error: "boom" }), "保存备注失败，请稍后重试", false],
  ])("shows its text when %s", async (_what, reply, shown, refetched) => {
    const s = service((call) => (call.method === "PUT" ? (reply() as Response) : undefined));
    await show();
    const before = s.count("/contacts");
    await click("备注：阿四");
    type_name("新备注");
    await save();
    expect(text()).toContain(shown);
    expect(document.body.querySelector("input[name=name]")).not.toBeNull();
    expect(s.count("/contacts") > before).toBe(refetched);
  });
});

describe("copying", () => {
  it("says what was copied for 1.6 s, and when copying failed", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      service();
      const copied: string[] = [];
      let fail = false;
      await act(async () => {
        const client = new QueryClient();
        view.root.render(
          <QueryClientProvider client={client}>
            <UserDetails user={PEER} currentUserId="me" sessionId="s1" embedded copy={async (t) => (fail ? Promise.reject(new Error("no")) : void copied.push(t))} />
          </QueryClientProvider>,
        );
      });
      await act(async () => button("复制昵称")!.click());
      expect(text()).toContain("昵称已复制");
      await act(async () => document.body.querySelector<HTMLButtonElement>(".user-details-number")!.click());
      expect(text()).toContain("号码已复制");
      expect(copied).toEqual(["李四", "20002"]);
      await act(async () => vi.advanceTimersByTime(1_599));
      expect(text()).toContain("号码已复制");
      await act(async () => vi.advanceTimersByTime(1));
      expect(text()).not.toContain("号码已复制");
      fail = true;
      await act(async () => button("复制昵称")!.click());
      expect(text()).toContain("复制失败，请稍后重试。");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("in a group that keeps plain members apart", () => {
  const group = (viewerRole: string, memberRole = "MEMBER") => ({ id: "g1", name: "读书会", viewerRole, memberRole, memberContactRestricted: true });

  it("hides a plain member's number from a plain member and offers neither adding nor a chat", async () => {
    service(undefined, []);
    await show({ group: group("MEMBER"), onOpenMemberChat: async () => {} });
    expect(text()).not.toContain("#20002");
    expect(button("添加联系人")).toBeUndefined();
    expect(button("发送消息")).toBeUndefined();
  });

  it("shows it to the owner, who may chat but not add from the group", async () => {
    service(undefined, []);
    await show({ group: group("OWNER"), onOpenMemberChat: async () => {} });
    expect(text()).toContain("#20002");
    expect(button("发送消息")).toBeDefined();
    expect(button("添加联系人")).toBeUndefined();
  });

  it("lets a plain member chat with a contact and add a manager", async () => {
    service(undefined, [as_contact()]);
    await show({ group: group("MEMBER"), onOpenMemberChat: async () => {} });
    expect(button("发送消息")).toBeDefined();
    service(undefined, []);
    await show({ group: group("MEMBER", "ADMIN"), onOpenMemberChat: async () => {} });
    expect(button("添加联系人")).toBeDefined();
    expect(document.body.querySelector(".group-role-badge")?.getAttribute("title")).toBe("读书会 · 管理员");
  });

  it("says so while the chat opens, and when the group refuses it", async () => {
    service(undefined, [as_contact()]);
    let refuse!: (e: unknown) => void;
    await show({ group: group("MEMBER"), onOpenMemberChat: () => new Promise((_, reject) => (refuse = reject)) });
    await act(async () => button("发送消息")!.click());
    expect(button("正在打开会话…")).toBeDefined();
    await act(async () => refuse(new ApiError(403, "group_chat_not_allowed")));
    await flush();
    expect(text()).toContain("当前群权限或成员状态不允许发起单聊。");
  });
});

describe("a chat opened from the details", () => {
  it.each([
    ["聊天", {}, "onOpenDirect"],
    ["发送消息", { group: { id: "g1", name: "读书会", viewerRole: "MEMBER", memberRole: "MEMBER", memberContactRestricted: false } }, "onOpenMemberChat"],
  ] as const)("%s runs under the details' lifetime: closed, they abort it and close nothing", async (label, props, opener) => {
    service();
    const signals: (AbortSignal | undefined)[] = [];
    const onClose = vi.fn();
    const pending = (signal?: AbortSignal) => {
      signals.push(signal);
      return new Promise<void>((_, reject) => signal?.addEventListener("abort", () => reject(signal.reason)));
    };
    await show({
      ...props,
      embedded: false,
      onClose,
      [opener]: (...args: unknown[]) => pending(args.at(-1) as AbortSignal | undefined),
    });
    await click(label);
    expect(signals).toHaveLength(1);
    expect(signals[0]?.aborted).toBe(false);
    act(() => view.root.render(null));
    expect(signals[0]?.aborted).toBe(true);
    await flush();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe("the rows of another user", () => {
  it("counts the mutual groups; a group that is gone says so and is fetched again", async () => {
    const s = service();
    const opened: string[] = [];
    await show({
      onOpenGroupChat: async (id, peer) => {
        opened.push(`${id}:${peer}`);
        throw new ApiError(404, "conversation_not_found");
      },
    });
    expect(text()).toContain("1 个");
    await act(async () => document.body.querySelector<HTMLButtonElement>(".user-details-row")!.click());
    await flush();
    const before = s.count("/contacts/u2/mutual-groups");
    await act(async () => document.body.querySelector<HTMLButtonElement>(".mutual-groups-item")!.click());
    await flush();
    expect(opened).toEqual(["g1:u2"]);
    expect(text()).toContain("该共同群聊已不可用。");
    expect(s.count("/contacts/u2/mutual-groups")).toBe(before + 1);
  });

  it("offers a contact the auto-delete sheet from its row and a delete that is not offered yet", async () => {
    const s = service((call) => (call.method === "PUT" && call.path === "/message-retention/CONTACT/u2" ? json_reply(200, { retention: "1d" }) : undefined));
    await show();
    // The setting lives in its sheet, not inline: nothing loads before the row is chosen.
    expect([text().includes("自动删除与该联系人的记录"), s.count("/message-retention/CONTACT/u2")]).toEqual([false, 0]);
    await click("自动删除记录");
    const sheet = document.body.querySelector("dialog[open].auto-delete-sheet")!;
    expect(sheet.querySelector("h2")?.textContent).toBe("自动删除记录");
    expect(sheet.textContent).toContain("自动删除与该联系人的记录");
    const slider = sheet.querySelector<HTMLInputElement>("input[type=range]")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, "1");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await click("确定");
    await click("确认设置");
    expect(s.calls.filter((c) => c.method === "PUT").map((c) => [c.path, c.body])).toEqual([["/message-retention/CONTACT/u2", { retention: "1d" }]]);
    expect(document.body.querySelector("dialog[open].auto-delete-sheet")).toBeNull();
    await click("删除联系人");
    expect(text()).toContain("删除联系人功能尚未上线，敬请期待。");
    expect(button("知道了")).toBeDefined();
  });

  it("offers adding a user who is no contact, and tells when the contacts cannot be loaded", async () => {
    service(undefined, []);
    await show();
    expect(button("添加联系人")).toBeDefined();
    expect(button("自动删除记录")).toBeUndefined();
    service((call) => (call.path === "/contacts" ? json_reply(500, { error: "boom" }) : undefined));
    await show();
    expect(text()).toContain("无法加载好友关系，请关闭详情后重试。");
  });

  it("shows the file assistant with its own text and no rows of a person", async () => {
    service();
    await show({ user: { id: "me", displayName: "我", isFileAssistant: true } });
    expect(text()).toContain("发送文件、图片或文字，在登录此账号的设备间同步。只有你自己可以访问此会话。");
    expect(text()).not.toContain("共同的群聊");
    expect(document.body.querySelector(".user-details-page-title")?.textContent).toBe("文件传输助手");
  });
});
