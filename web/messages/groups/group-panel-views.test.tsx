// @vitest-environment jsdom
// The group views against the shared permission table and a scripted service: the directory's
// buttons, the member details' rows, the add sheet's cap, and leaving.
import { readFileSync } from "node:fs";
import path from "node:path";
import { act, StrictMode } from "react";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { group_roster_key } from "../model/chat-core-seams";
import type { ConversationRecord } from "../model/records";
import { GroupMemberDirectory } from "./GroupMemberDirectory";
import { GroupInfoPanel } from "./GroupInfoPanel";
import { GroupNameDialog } from "./GroupDialogs";
import { group_api } from "./group-api";
import { group_rights } from "./group-permissions";
import { sort_group_members } from "./member-order";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const table = JSON.parse(readFileSync(path.join(__dirname, "../../../tests/contract/group-permissions.json"), "utf8")) as {
  rows: { viewer: string; target: string; allowed: string[] }[];
};
const BUTTON_ACTIONS = ["transfer", "appoint", "revoke", "mute", "remove"];
const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === label);
async function until(ready: () => boolean) {
  for (let i = 0; i < 200 && !ready(); i++) await act(() => new Promise((r) => setTimeout(r, 10)));
  expect(ready()).toBe(true);
}

const member = (id: string, role: string, n: number) => ({ id, displayName: `成员${id}`, personalDisplayName: `成员${id}`, accountNumber: String(10000 + n), avatarId: 1, online: false, role });
const GROUP: ConversationRecord = {
  id: "g1",
  kind: "GROUP",
  group: { name: "周末群", avatarId: 3, memberCount: 4, ownerUserId: "o", inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: false },
  lastMessage: null,
  lastReadSeq: "0",
  unreadCount: 0,
  nextSeq: "0",
  pinnedAt: null,
  notificationMuted: false,
  createdAt: "2026-01-01T00:00:00.000Z",
};

describe("GroupMemberDirectory", () => {
  it.each(table.rows.filter((r) => r.target !== "self"))("a $viewer sees the buttons of $allowed on a $target", (row) => {
    const viewer = { id: "v", role: row.viewer };
    const target = member("t", row.target, 2);
    const members = sort_group_members([{ ...member("v", row.viewer, 1) }, target]);
    act(() =>
      view.root.render(
        <GroupMemberDirectory
          members={members}
          selfUserId="v"
          rightsOf={(m) => group_rights({ viewerRole: viewer.role, targetRole: m.role, self: m.id === "v", settings: { memberContactRestricted: false } })}
          actionsEnabled
          onBack={() => {}}
          onChoose={() => {}}
          onAction={() => {}}
        />,
      ),
    );
    const row_of = (id: string) => document.body.querySelector(`[data-member="${id}"]`)!;
    const shown = [...row_of("t").querySelectorAll<HTMLButtonElement>("[data-action]")].map((b) => b.dataset.action);
    expect(shown).toEqual(BUTTON_ACTIONS.filter((a) => row.allowed.includes(a)));
    expect(row_of("v").querySelectorAll("[data-action]")).toHaveLength(0);
    expect(row_of("v").textContent).toContain("（我）");
  });
});

function service(members: ReturnType<typeof member>[], contacts: unknown[] = [], extra: (call: FakeCall) => Response | null = () => null) {
  return install_fake_fetch((call) => {
    const answered = extra(call);
    if (answered) return answered;
    if (call.path === "/conversations/g1/members") return json_reply(200, { members, pendingMembers: [] });
    if (call.path === "/contacts") return json_reply(200, { contacts });
    if (call.path.startsWith("/message-retention/")) return json_reply(200, { retention: null });
    return json_reply(404, { error: "not_found" });
  });
}

function open(self: string, props: Partial<Parameters<typeof GroupInfoPanel>[0]> = {}) {
  const client = new QueryClient();
  const closed = vi.fn();
  act(() =>
    view.root.render(
      <StrictMode>
        <QueryClientProvider client={client}>
          <GroupInfoPanel sessionId="s1" selfUserId={self} conversation={GROUP} reload={() => {}} onClose={closed} {...props} />
        </QueryClientProvider>
      </StrictMode>,
    ),
  );
  return { client, closed };
}

describe("GroupInfoPanel", () => {
  const ROSTER = [member("o", "OWNER", 1), member("a1", "ADMIN", 2), member("a2", "ADMIN", 3), member("m", "MEMBER", 4)];

  it.each([
    ["o", "a2", true, true],
    ["a1", "a2", false, true],
    ["a1", "m", true, true],
    ["m", "a2", false, false],
  ])("%s viewing %s: 设置禁言 %s, 移出群聊 %s", async (self, target, mute, remove) => {
    service(ROSTER);
    open(self, { memberOnlyId: target });
    await until(() => text().includes(`成员${target}`));
    expect(button("设置禁言") !== undefined).toBe(mute);
    expect(button("移出群聊") !== undefined).toBe(remove);
  });

  it.each([
    [0, "解除", "解除禁言", 0],
    [1, "1小时", "确认禁言", 3_600],
    [2, "6小时", "确认禁言", 21_600],
    [3, "1天", "确认禁言", 86_400],
    [4, "7天", "确认禁言", 604_800],
    [5, "永久", "确认禁言", -1],
  ])("mutes a member from the sheet's step %i (%s) through 设置禁言 and %s", async (step, label, confirm_button, seconds) => {
    service(ROSTER);
    const muteMember = vi.fn(async () => null);
    open("o", { memberOnlyId: "m", api: { ...group_api("s1"), muteMember } });
    await until(() => button("设置禁言") !== undefined && !button("设置禁言")!.disabled);
    await act(async () => button("设置禁言")!.click());
    const slider = document.body.querySelector<HTMLInputElement>(".group-mute-sheet input[type=range]")!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, String(step));
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(document.body.querySelector(".group-mute-choice")!.textContent).toBe(`禁言时长：${label}`);
    await act(async () => button("确定")!.click());
    expect(muteMember).not.toHaveBeenCalled();
    await act(async () => button(confirm_button)!.click());
    await until(() => muteMember.mock.calls.length > 0);
    expect(muteMember.mock.calls).toEqual([["g1", "m", seconds]]);
  });

  it("mutes nobody when the sheet or its confirmation is cancelled", async () => {
    service(ROSTER);
    const muteMember = vi.fn(async () => null);
    open("o", { memberOnlyId: "m", api: { ...group_api("s1"), muteMember } });
    await until(() => button("设置禁言") !== undefined && !button("设置禁言")!.disabled);
    await act(async () => button("设置禁言")!.click());
    await act(async () => button("取消")!.click());
    expect(document.body.querySelector(".group-mute-sheet")).toBeNull();
    await act(async () => button("设置禁言")!.click());
    await act(async () => button("确定")!.click());
    await act(async () => button("取消")!.click());
    expect(text()).not.toContain("确定将 ");
    expect(muteMember).not.toHaveBeenCalled();
  });

  it("closes a member-only panel whose member is not in the roster, or whose roster is gone", async () => {
    service(ROSTER);
    const first = open("o", { memberOnlyId: "nobody" });
    await until(() => first.closed.mock.calls.length > 0);
    service(ROSTER, [], (call) => (call.path === "/conversations/g1/members" ? json_reply(404, { error: "conversation_not_found" }) : null));
    act(() => view.root.render(<></>));
    const second = open("o", { memberOnlyId: "m" });
    await until(() => second.closed.mock.calls.length > 0);
  });

  it("says a roster failed to load and fetches it again on 重试; a roster that is gone offers no retry", async () => {
    let fail = true;
    service(ROSTER, [], (call) => (call.path === "/conversations/g1/members" && fail ? json_reply(500, { error: "internal_error" }) : null));
    open("o");
    await until(() => text().includes("无法加载群成员"));
    fail = false;
    await act(async () => button("重试")!.click());
    await until(() => text().includes("共 4 名成员") && !text().includes("无法加载群成员"));

    service(ROSTER, [], (call) => (call.path === "/conversations/g1/members" ? json_reply(404, { error: "conversation_not_found" }) : null));
    act(() => view.root.render(<></>));
    open("o");
    await until(() => text().includes("无法访问该群的成员名单"));
    expect(button("重试")).toBeUndefined();
    expect(button("邀请")!.disabled).toBe(true);
  });

  it("lets the add sheet of a group of 4,990 take 9 more contacts", async () => {
    const big = Array.from({ length: 4_990 }, (_, i) => member(`u${i}`, i === 0 ? "OWNER" : "MEMBER", i));
    const contacts = Array.from({ length: 12 }, (_, i) => ({ id: `c${i}`, displayName: `联系人${i}`, accountNumber: String(30000 + i), avatarId: 1, online: false, remark: "" }));
    service(big, contacts);
    open("u0");
    await until(() => text().includes("共 4990 名成员"));
    await act(async () => button("邀请")!.click());
    await until(() => document.body.querySelectorAll(".group-add-list [aria-pressed]").length === 12);
    const options = [...document.body.querySelectorAll<HTMLButtonElement>(".group-add-list [aria-pressed]")];
    act(() => options.forEach((o) => o.click()));
    expect(options.filter((o) => o.getAttribute("aria-pressed") === "true")).toHaveLength(9);
    expect(text()).toContain("已选择 9 位联系人");
  }, 60_000);

  it("shows another manager's change of a switch after the user's own change, while the panel stays open", async () => {
    service(ROSTER, [], (call) => (call.method === "PATCH" && call.path === "/conversations/g1/group" ? json_reply(200, {}) : null));
    const { client } = open("o");
    const toggle = () => document.body.querySelector<HTMLElement>('[role="switch"][aria-label="禁止群员互加"]')!;
    await until(() => toggle() !== null && text().includes("共 4 名成员"));
    await act(async () => toggle().click());
    await until(() => toggle().getAttribute("aria-checked") === "true" && !button("退出群聊")?.disabled && !button("解散群聊")?.disabled);
    const render_with = (memberContactRestricted: boolean) =>
      act(() =>
        view.root.render(
          <StrictMode>
            <QueryClientProvider client={client}>
              <GroupInfoPanel sessionId="s1" selfUserId="o" conversation={{ ...GROUP, group: { ...GROUP.group!, memberContactRestricted } }} reload={() => {}} onClose={() => {}} />
            </QueryClientProvider>
          </StrictMode>,
        ),
      );
    render_with(true);
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    render_with(false);
    expect(toggle().getAttribute("aria-checked")).toBe("false");
  });

  it("leaves: the roster is stored as not accessible under the view's key and the panel closes", async () => {
    const { calls } = service(ROSTER, [], (call) => (call.path === "/conversations/g1/leave" ? json_reply(204, null) : null));
    const { client, closed } = open("m");
    await until(() => text().includes("4 人在线") || text().includes("0 人在线，共 4 名成员"));
    await act(async () => button("退出群聊")!.click());
    expect(text()).toContain("确定退出「周末群」吗？退出后需重新接受邀请才能加入。");
    await act(async () => button("退出")!.click());
    await until(() => closed.mock.calls.length > 0);
    expect(calls.some((c) => c.method === "POST" && c.path === "/conversations/g1/leave")).toBe(true);
    expect(client.getQueryData(group_roster_key("s1", "g1"))).toBeNull();
  });

  it("opens the group's auto-delete sheet from its row; a confirmed choice closes only the sheet", async () => {
    const { calls } = service(ROSTER, [], (call) =>
      call.path === "/message-retention/GROUP/g1" ? json_reply(200, { retention: call.method === "PUT" ? "read3" : "3d" }) : null,
    );
    const { closed } = open("m");
    await until(() => button("自动删除记录") !== undefined);
    expect(calls.some((c) => c.path.startsWith("/message-retention/"))).toBe(false);
    await act(async () => button("自动删除记录")!.click());
    const sheet = () => document.body.querySelector("dialog[open].auto-delete-sheet");
    await until(() => sheet()?.querySelector(".auto-delete-setting[data-loaded]") != null);
    expect([sheet()!.querySelector("h2")?.textContent, sheet()!.querySelector(".auto-delete-title")?.textContent]).toEqual(["自动删除记录", "自动删除该群的聊天记录"]);
    const slider = sheet()!.querySelector<HTMLInputElement>("input[type=range]")!;
    expect(slider.value).toBe("2");
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(slider, "0");
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    });
    await act(async () => button("确定")!.click());
    await act(async () => button("确认设置")!.click());
    await until(() => sheet() === null);
    expect(calls.filter((c) => c.method === "PUT").map((c) => [c.path, c.body])).toEqual([["/message-retention/GROUP/g1", { retention: "read3" }]]);
    expect([document.body.querySelector("dialog[open].group-info-dialog") !== null, closed.mock.calls.length]).toEqual([true, 0]);
  });
});

describe("GroupNameDialog", () => {
  it("keeps 保存 disabled while the name is empty, unchanged or being composed, and saves the trimmed name", async () => {
    const saved = vi.fn(async () => true);
    const closed = vi.fn();
    act(() => view.root.render(<GroupNameDialog initialName="周末群" onSave={saved} onClose={closed} />));
    const input = document.body.querySelector<HTMLInputElement>(".group-name-dialog input")!;
    const type = (value: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    expect(input.placeholder).toBe("2～32 个可见字符，首尾空白不计，不可包含换行或控制字符");
    expect(button("保存")!.disabled).toBe(true);
    type("   ");
    expect(button("保存")!.disabled).toBe(true);
    type(" 周末群 ");
    expect(button("保存")!.disabled).toBe(true);
    type("新群名");
    act(() => input.dispatchEvent(new CompositionEvent("compositionstart", { bubbles: true })));
    expect(button("保存")!.disabled).toBe(true);
    act(() => input.dispatchEvent(new CompositionEvent("compositionend", { bubbles: true })));
    expect(button("保存")!.disabled).toBe(false);
    type("  读书会 ");
    await act(async () => button("保存")!.click());
    expect(saved).toHaveBeenCalledWith("读书会");
    expect(closed).toHaveBeenCalledOnce();
  });
});
