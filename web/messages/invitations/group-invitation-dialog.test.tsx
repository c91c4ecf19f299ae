// @vitest-environment jsdom
// The invitation landing against a scripted service: the token check, the silent first look of
// a card, restoring, joining and the error table.
import { act, StrictMode } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { GroupInvitationDialog } from "./GroupInvitationDialog";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const TOKEN = "AbCdEf_12-34";
const group = (extra: Record<string, unknown> = {}) => ({ status: "available", hidden: false, id: "g1", name: "<b>周末徒步</b>", avatarId: 3, memberCount: 3, ...extra });

const text = () => document.body.textContent ?? "";
const dialog = () => document.body.querySelector(".group-invitation-dialog");
const buttons = () => [...(dialog()?.querySelectorAll("button") ?? [])].map((b) => b.textContent?.trim() ?? "").filter((t) => t !== "");
const button = (label: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });
// Strict mode's first mount starts a look-up and aborts it; only the calls that stayed count.
const live = (calls: FakeCall[]) => calls.filter((c) => !c.signal?.aborted);
const requests = (calls: FakeCall[]) => live(calls).map((c) => `${c.method} ${c.path}`);

async function open(token: string, autoEnter: boolean, reply: (call: FakeCall) => Response | Promise<Response>) {
  const { calls } = install_fake_fetch(reply);
  const onEnter = vi.fn(async (_id: string, _signal: AbortSignal) => {});
  const onClose = vi.fn();
  act(() =>
    view.root.render(
      <StrictMode>
        <GroupInvitationDialog token={token} autoEnter={autoEnter} onClose={onClose} onEnter={onEnter} />
      </StrictMode>,
    ),
  );
  await flush();
  return { calls, onEnter, onClose };
}

const fail = (status: number, error: string, message = error) => () => json_reply(status, { error, message });

describe("GroupInvitationDialog", () => {
  it("refuses a token that is not 12 allowed characters before any request", async () => {
    for (const token of ["AbCdEf_12-3", "AbCdEf_12-345", "AbCdEf+12/34"]) {
      const { calls } = await open(token, false, () => json_reply(200, group()));
      expect(calls).toEqual([]);
      expect(text()).toContain("群分享链接无效");
      expect(buttons()).toEqual(["关闭"]);
    }
  });

  it("restores a hidden membership from a card, then enters with no dialog shown", async () => {
    const { calls, onEnter } = await open(TOKEN, true, (call) => json_reply(200, group({ status: "member", hidden: call.method === "GET" })));
    expect(requests(calls)).toEqual([`GET /group-invitations/${TOKEN}?from=card`, `POST /group-invitations/${TOKEN}?restore=1&from=card`]);
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(onEnter.mock.calls[0]![0]).toBe("g1");
    expect(dialog()).toBeNull();
  });

  it("opens a card of a group the user is in at once, with only an invisible status while it looks", async () => {
    const held = deferred<Response>();
    const { calls, onEnter } = await open(TOKEN, true, () => held.promise);
    expect(dialog()).toBeNull();
    expect(document.body.querySelector(".group-invitation-looking")?.textContent).toBe("正在查看群邀请…");
    held.resolve(json_reply(200, group({ status: "member" })));
    await flush();
    expect(requests(calls)).toEqual([`GET /group-invitations/${TOKEN}?from=card`]);
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(dialog()).toBeNull();
  });

  it("asks about an available group, joins on request and enters", async () => {
    const join = deferred<Response>();
    const { calls, onEnter } = await open(TOKEN, false, (call) => (call.method === "GET" ? json_reply(200, group()) : join.promise));
    expect(text()).toContain("要加入这个群聊吗？");
    expect(text()).toContain("3 位成员");
    // The name is text: no element of the sender's markup.
    expect(dialog()!.querySelector("b")).toBeNull();
    expect(text()).toContain("<b>周末徒步</b>");
    expect(buttons()).toEqual(["取消", "加入群聊"]);
    act(() => button("加入群聊").click());
    expect(text()).toContain("正在处理…");
    join.resolve(json_reply(200, group({ status: "member", memberCount: 4 })));
    await flush();
    expect(requests(calls)).toEqual([`GET /group-invitations/${TOKEN}`, `POST /group-invitations/${TOKEN}`]);
    expect(onEnter.mock.calls.map((c) => c[0])).toEqual(["g1"]);
    expect(text()).toContain("4 位成员");
  });

  it("joins from a card with from=card, and shows a pending request with 关闭", async () => {
    const { calls, onEnter } = await open(TOKEN, true, (call) => json_reply(200, group({ status: call.method === "GET" ? "available" : "pending" })));
    expect(dialog()).not.toBeNull();
    act(() => button("加入群聊").click());
    await flush();
    expect(requests(calls)).toEqual([`GET /group-invitations/${TOKEN}?from=card`, `POST /group-invitations/${TOKEN}?from=card`]);
    expect(text()).toContain("已提交入群申请，请等待群管理员审批。");
    expect(buttons()).toEqual(["关闭"]);
    expect(onEnter).not.toHaveBeenCalled();
  });

  it("offers 进入群聊 to a member from a link, with no call before entering", async () => {
    const { calls, onEnter } = await open(TOKEN, false, () => json_reply(200, group({ status: "member" })));
    expect(buttons()).toEqual(["取消", "进入群聊"]);
    act(() => button("进入群聊").click());
    await flush();
    expect(live(calls)).toHaveLength(1);
    expect(onEnter).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a 410", fail(410, "invitation_expired", "群邀请已过期"), "群分享链接无效", ["关闭"]],
    ["a 404", fail(404, "invitation_not_found"), "群分享链接无效", ["关闭"]],
    ["a 400", fail(400, "invalid_token"), "群分享链接无效", ["关闭"]],
    ["sharing switched off", fail(403, "group_invitation_disabled", "群聊邀请已失效"), "群聊邀请已失效，请联系群成员获取新的邀请。", ["关闭"]],
    ["account_issuance_failed", fail(503, "account_issuance_failed", "<i>签发服务繁忙</i>，请稍后"), "<i>签发服务繁忙</i>，请稍后", ["取消", "重试"]],
    ["a 500", fail(500, "internal_error"), "暂时无法处理群邀请，请重试。", ["取消", "重试"]],
    [
      "a network error",
      () => {
        throw new TypeError("Failed to fetch");
      },
      "暂时无法处理群邀请，请重试。",
      ["取消", "重试"],
    ],
  ])("shows %s as its text", async (_, reply, shown, actions) => {
    await open(TOKEN, false, reply);
    expect(dialog()!.querySelector('[role="alert"]')?.textContent).toBe(shown);
    expect(dialog()!.querySelector("i")).toBeNull();
    expect(buttons()).toEqual(actions);
  });

  it("shows a failed first look of a card, and 重试 looks again", async () => {
    let up = false;
    const { calls } = await open(TOKEN, true, () => {
      if (!up) throw new TypeError("Failed to fetch");
      return json_reply(200, group());
    });
    expect(text()).toContain("暂时无法处理群邀请，请重试。");
    up = true;
    act(() => button("重试").click());
    await flush();
    expect(text()).toContain("要加入这个群聊吗？");
    expect(requests(calls).slice(-1)).toEqual([`GET /group-invitations/${TOKEN}?from=card`]);
  });

  it("treats a refused join like a refused look: invalid, no join button", async () => {
    await open(TOKEN, false, (call) => (call.method === "GET" ? json_reply(200, group()) : json_reply(410, { error: "invitation_expired" })));
    act(() => button("加入群聊").click());
    await flush();
    expect(text()).toContain("群分享链接无效");
    expect(buttons()).toEqual(["关闭"]);
  });

  it("closes through 关闭 and 取消, and not while a join runs", async () => {
    const join = deferred<Response>();
    const { onClose } = await open(TOKEN, false, (call) => (call.method === "GET" ? json_reply(200, group()) : join.promise));
    act(() => button("加入群聊").click());
    expect(button("取消").disabled).toBe(true);
    join.resolve(json_reply(200, group({ status: "pending" })));
    await flush();
    act(() => button("关闭").click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
