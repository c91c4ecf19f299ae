// @vitest-environment jsdom
// Creating a group against a scripted service: the 4,999-contact cap, the picture cycle, the
// name rule, the request and its failure.
import { act, StrictMode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { CreateGroupDialog } from "./CreateGroupDialog";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const contact = (i: number, extra = {}) => ({ id: `c${i}`, displayName: `联系人${i}`, accountNumber: String(20000 + i), avatarId: 2, online: false, remark: "", ...extra });
const text = () => document.body.textContent ?? "";
const buttons = () => [...document.body.querySelectorAll("button")];
const button = (label: string) => buttons().find((b) => b.textContent?.trim() === label)!;
const options = () => [...document.body.querySelectorAll<HTMLButtonElement>(".create-group-contact-list button[aria-pressed]")];
async function until(ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready()).toBe(true);
}

function type(input: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const name_input = () => document.body.querySelector<HTMLInputElement>(".create-group-identity input")!;

async function open(contacts: unknown[], post: (call: FakeCall) => Response = () => json_reply(200, { id: "g-new" })) {
  const { calls } = install_fake_fetch((call) => (call.path === "/contacts" ? json_reply(200, { contacts }) : post(call)));
  const created = vi.fn();
  const client = new QueryClient();
  act(() =>
    view.root.render(
      <StrictMode>
        <QueryClientProvider client={client}>
          <CreateGroupDialog selfUser={{ id: "me", displayName: "我自己", avatarId: 3 }} sessionId="s1" onClose={() => {}} onCreated={created} />
        </QueryClientProvider>
      </StrictMode>,
    ),
  );
  await until(() => !text().includes("正在加载联系人…"));
  return { calls, created };
}

describe("CreateGroupDialog", () => {
  it("lists contacts in Chinese name order, searchable by name or number, the own chip first", async () => {
    await open([contact(1, { displayName: "张三" }), contact(2, { displayName: "阿明", online: true }), contact(3, { displayName: "李四", remark: "老李" }), { ...contact(4), id: "me" }]);
    expect(options().map((o) => o.querySelector("strong")!.textContent)).toEqual(["阿明", "老李", "张三"]);
    expect(text()).toContain("3 位可邀请");
    expect(text()).toContain("1/5000 人");
    expect(text()).toContain("还没有选择联系人");
    expect(document.body.querySelector(".create-group-chips")!.firstElementChild!.textContent).toBe("我自己");
    type(document.body.querySelector<HTMLInputElement>("input[type=search]")!, "20001");
    expect(options().map((o) => o.querySelector("strong")!.textContent)).toEqual(["张三"]);
    type(document.body.querySelector<HTMLInputElement>("input[type=search]")!, "王");
    expect(text()).toContain("没有找到联系人");
    expect(text()).toContain("试试输入其他姓名或号码");
  });

  it("allows 4,999 chosen contacts and ignores the next tap", async () => {
    await open(Array.from({ length: 5_000 }, (_, i) => contact(i)));
    act(() => {
      for (const option of options()) option.click();
    });
    expect(options().filter((o) => o.getAttribute("aria-pressed") === "true")).toHaveLength(4_999);
    expect(text()).toContain("5000/5000 人");
    expect(text()).toContain("已选择 4999 位联系人");
    const last = options().find((o) => o.getAttribute("aria-pressed") === "false")!;
    act(() => last.click());
    expect(last.getAttribute("aria-pressed")).toBe("false");
  }, 180_000);

  it("cycles the picture 9 → 1, checks the name, creates with the trimmed name and opens the group", async () => {
    const { calls, created } = await open([contact(1), contact(2)]);
    const avatar = document.body.querySelector<HTMLButtonElement>(".create-group-avatar")!;
    const seen = new Set<string>();
    for (let i = 0; i < 9; i++) {
      seen.add(avatar.dataset.avatar!);
      const before = Number(avatar.dataset.avatar);
      act(() => avatar.click());
      expect(Number(avatar.dataset.avatar)).toBe(before === 9 ? 1 : before + 1);
    }
    expect(seen.size).toBe(9);
    expect(button("创建").disabled).toBe(true);
    type(name_input(), "x");
    expect(text()).toContain("群名称须为 2～32 个可见字符（首尾空白不计）");
    type(name_input(), "  周末一起玩 ");
    expect(text()).not.toContain("群名称须为");
    expect(button("创建").disabled).toBe(true);
    act(() => options()[0]!.click());
    act(() => options()[1]!.click());
    const picture = Number(avatar.dataset.avatar);
    await act(async () => button("创建").click());
    await until(() => created.mock.calls.length > 0);
    const post = calls.find((c) => c.method === "POST")!;
    expect(post.path).toBe("/conversations/groups");
    expect(post.body).toEqual({ name: "周末一起玩", avatarId: picture, memberUserIds: ["c1", "c2"] });
    expect(created).toHaveBeenCalledWith("g-new");
  });

  it("says when the contacts or the creation fail", async () => {
    install_fake_fetch(() => json_reply(500, { error: "internal_error" }));
    const client = new QueryClient();
    act(() =>
      view.root.render(
        <QueryClientProvider client={client}>
          <CreateGroupDialog selfUser={{ id: "me", displayName: "我" }} sessionId="s1" onClose={() => {}} onCreated={() => {}} />
        </QueryClientProvider>,
      ),
    );
    await until(() => text().includes("联系人加载失败，请稍后重试"));

    await open([contact(1)], () => json_reply(409, { error: "group_too_large" }));
    type(name_input(), "周末一起玩");
    act(() => options()[0]!.click());
    await act(async () => button("创建").click());
    await until(() => text().includes("创建群聊失败，请稍后重试"));
    expect(button("创建").disabled).toBe(false);
  });
});
