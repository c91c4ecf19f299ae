// @vitest-environment jsdom
// The share dialogs against a scripted service: the settings' lines and the switch, invitation
// cards with their retry guard, and the link dialog's link, copy texts and abort.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, StrictMode } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { ApiError } from "../../service/client/api-error";
import { web_origin } from "../../service/client/config";
import { deferred, install_fake_fetch, json_reply, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { INVITE_CARD_PREFIX, parse_invite_card } from "../model/invite-card";
import { direct, group } from "../model/test-records";
import { GroupLinkDialog } from "./GroupLinkDialog";
import { GroupShareDialog } from "./GroupShareDialog";

use_signed_in_session();
const view = use_test_root();

beforeAll(() => {
  polyfill_dialogs();
});

const GROUP = { id: "g-share", name: "羽毛球群" };
const CONVERSATIONS = [group("g-other", { group: { ...group("x").group!, name: "读书会" } }), direct("d-bo", { otherUser: { ...direct("x").otherUser!, id: "u-bo", displayName: "柏舟" } })];
const CONTACTS = [{ id: "u-cy", displayName: "陈屿", accountNumber: "10009", avatarId: 2, online: false, remark: "" }];

const text = () => document.body.textContent ?? "";
const button = (label: string) => [...document.body.querySelectorAll("button")].find((b) => b.textContent?.trim() === label)!;
const recipient = (name: string) => [...document.body.querySelectorAll(".forward-recipient-list .forward-recipient")].find((b) => b.textContent?.includes(name)) as HTMLButtonElement;
const flush = () =>
  act(async () => {
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  });
const live = (calls: FakeCall[]) => calls.filter((c) => !c.signal?.aborted);
const count = (calls: FakeCall[], method: string, path: string) => live(calls).filter((c) => c.method === method && c.path === path).length;
const LINK = `/conversations/${GROUP.id}/registration-link`;

type Reply = (call: FakeCall) => Response | Promise<Response> | undefined;
function service(extra: Reply = () => undefined, settings = { enabled: true, canManage: false }) {
  let tokens = 0;
  return install_fake_fetch((call) => {
    const answer = extra(call);
    if (answer) return answer;
    if (call.path === "/contacts") return json_reply(200, { contacts: CONTACTS });
    if (call.path === LINK && call.method === "GET") return json_reply(200, settings);
    if (call.path === LINK && call.method === "POST") return json_reply(200, { token: `tokenAAAAAA${++tokens}`.slice(-12) });
    if (call.path === "/conversations" && call.method === "POST") return json_reply(200, { id: "d-new" });
    return json_reply(404, { error: "not_found" });
  });
}

function open_share(forwardSelection = vi.fn(async () => {}), onClose = vi.fn()) {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  act(() =>
    view.root.render(
      <StrictMode>
        <QueryClientProvider client={client}>
          <GroupShareDialog group={GROUP} userId="me" sessionId="s1" online conversations={CONVERSATIONS} forwardSelection={forwardSelection} onClose={onClose} />
        </QueryClientProvider>
      </StrictMode>,
    ),
  );
  return { forwardSelection, onClose };
}

describe("GroupShareDialog", () => {
  it("disables both actions while sharing is off and says why", async () => {
    service(undefined, { enabled: false, canManage: false });
    open_share();
    await flush();
    expect(text()).toContain("群分享已停用，分享链接和邀请卡片不能用于加入群聊。");
    act(() => recipient("读书会").click());
    expect(button("分享链接").disabled).toBe(true);
    expect(button("发送邀请卡片").disabled).toBe(true);
    expect(document.body.querySelector('[role="switch"]')).toBeNull();
  });

  it("resends a card whose reply was lost with the same token and id, and no second token", async () => {
    const { calls } = service();
    const forwardSelection = vi.fn().mockRejectedValueOnce(new Error("网络连接失败，请检查网络后重试")).mockResolvedValueOnce(undefined);
    const { onClose } = open_share(forwardSelection);
    await flush();
    act(() => recipient("读书会").click());
    act(() => button("发送邀请卡片").click());
    await flush();
    expect(text()).toContain("群邀请发送失败，请重试。");
    expect(onClose).not.toHaveBeenCalled();
    act(() => button("发送邀请卡片").click());
    await flush();
    expect(count(calls, "POST", LINK)).toBe(1);
    const [first, second] = forwardSelection.mock.calls as unknown as [string, string, string, unknown[]][];
    expect(second).toEqual(first);
    expect(first![0]).toBe("g-other");
    expect(parse_invite_card(first![1])).toEqual({ token: "tokenAAAAAA1", name: "羽毛球群" });
    expect(first![1].startsWith(INVITE_CARD_PREFIX)).toBe(true);
    expect(first![3]).toEqual([]);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(JSON.parse(localStorage.getItem("quorvin:recent-forward-recipients:me")!)).toEqual(["group:g-other"]);
  });

  it("refetches the settings after a 410 and takes a new token and id on the next try", async () => {
    const { calls } = service();
    const gone = new Error("群邀请已失效", { cause: new ApiError(410, "invitation_expired") });
    const forwardSelection = vi.fn().mockRejectedValueOnce(gone).mockResolvedValueOnce(undefined);
    open_share(forwardSelection);
    await flush();
    const settings_reads = count(calls, "GET", LINK);
    act(() => recipient("读书会").click());
    act(() => button("发送邀请卡片").click());
    await flush();
    expect(count(calls, "GET", LINK)).toBe(settings_reads + 1);
    expect(text()).toContain("群邀请发送失败，请重试。");
    act(() => button("发送邀请卡片").click());
    await flush();
    expect(count(calls, "POST", LINK)).toBe(2);
    const [first, second] = forwardSelection.mock.calls as unknown as [string, string, string][];
    expect(parse_invite_card(second![1])?.token).not.toBe(parse_invite_card(first![1])?.token);
    expect(second![2]).not.toBe(first![2]);
  });

  it("opens the direct conversation of a contact who has none before sending", async () => {
    const { calls } = service();
    const { forwardSelection } = open_share();
    await flush();
    act(() => recipient("陈屿").click());
    act(() => button("发送邀请卡片").click());
    await flush();
    const opened = live(calls).find((c) => c.method === "POST" && c.path === "/conversations");
    expect(opened?.body).toEqual({ otherUserId: "u-cy" });
    expect(live(calls).map((c) => `${c.method} ${c.path}`).filter((c) => c.startsWith("POST"))).toEqual([`POST ${LINK}`, "POST /conversations"]);
    expect((forwardSelection.mock.calls[0] as unknown as string[])[0]).toBe("d-new");
  });

  it("refuses to close while a request runs", async () => {
    const held = deferred<Response>();
    service((call) => (call.method === "POST" && call.path === LINK ? held.promise : undefined));
    const { onClose } = open_share();
    await flush();
    act(() => recipient("读书会").click());
    act(() => button("发送邀请卡片").click());
    expect(button("取消").disabled).toBe(true);
    act(() => document.body.querySelector("dialog")!.dispatchEvent(new Event("cancel", { cancelable: true })));
    expect(onClose).not.toHaveBeenCalled();
    held.resolve(json_reply(200, { token: "tokenAAAAAA9" }));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("lets a manager switch sharing, takes the reply, and tells a failure", async () => {
    let enabled = true;
    const { calls } = service((call) => {
      if (call.path !== LINK) return undefined;
      if (call.method === "GET") return json_reply(200, { enabled, canManage: true });
      if (call.method === "PATCH") {
        if ((call.body as { enabled: boolean }).enabled) return json_reply(503, { error: "account_issuance_failed", message: "账号签发暂不可用" });
        enabled = false;
        return json_reply(200, { enabled, canManage: true });
      }
      return undefined;
    });
    open_share();
    await flush();
    const toggle = () => document.body.querySelector<HTMLButtonElement>('[role="switch"]')!;
    expect(toggle().getAttribute("aria-checked")).toBe("true");
    act(() => toggle().click());
    await flush();
    expect(live(calls).find((c) => c.method === "PATCH")?.body).toEqual({ enabled: false });
    expect(toggle().getAttribute("aria-checked")).toBe("false");
    expect(text()).toContain("群分享已停用");
    act(() => toggle().click());
    await flush();
    expect(text()).toContain("账号签发暂不可用");
  });
});

describe("GroupLinkDialog", () => {
  const open_link = (deps: Parameters<typeof GroupLinkDialog>[0]["deps"]) =>
    act(() =>
      view.root.render(
        <StrictMode>
          <GroupLinkDialog groupId={GROUP.id} sessionId="s1" onClose={() => {}} deps={deps} />
        </StrictMode>,
      ),
    );

  it("shows the link on the public web address and tells both copy outcomes", async () => {
    service();
    const copy = vi.fn().mockResolvedValueOnce(undefined).mockRejectedValueOnce(new Error("剪贴板不可用"));
    open_link({ copy, share: null });
    expect(text()).toContain("正在获取分享链接…");
    await flush();
    const input = document.body.querySelector<HTMLInputElement>(".group-link-input")!;
    const url = new URL(input.value);
    expect(`${url.origin}${url.pathname}`).toBe(`${web_origin()}/`);
    expect([...url.searchParams.keys()]).toEqual(["g"]);
    expect(url.searchParams.get("g")).toMatch(/^tokenAAAAAA\d$/);
    expect(input.readOnly).toBe(true);
    expect(button("分享")).toBeUndefined();
    act(() => button("复制链接").click());
    await flush();
    expect(copy).toHaveBeenCalledWith(input.value);
    expect(button("已复制")).toBeTruthy();
    act(() => button("已复制").click());
    await flush();
    expect(text()).toContain("复制失败，请选中链接手动复制。");
  });

  it("offers the share sheet where it exists, silent when cancelled", async () => {
    service();
    const share = vi.fn().mockRejectedValueOnce(new DOMException("cancelled", "AbortError")).mockRejectedValueOnce(new Error("denied"));
    open_link({ copy: async () => {}, share });
    await flush();
    act(() => button("分享").click());
    await flush();
    expect(share.mock.calls[0]![0]).toMatchObject({ title: "群聊邀请" });
    expect(document.body.querySelector('[role="alert"]')).toBeNull();
    act(() => button("分享").click());
    await flush();
    expect(text()).toContain("无法打开分享菜单，请复制链接后分享。");
  });

  it("offers 重试 after a failure, and closing aborts the request", async () => {
    let up = false;
    const held = deferred<Response>();
    const { calls } = service((call) => {
      if (call.path !== LINK || call.method !== "POST") return undefined;
      if (!up) return json_reply(500, { error: "internal_error" });
      return held.promise;
    });
    open_link({ copy: async () => {}, share: null });
    await flush();
    expect(text()).toContain("无法获取群分享链接，请重试。");
    up = true;
    act(() => button("重试").click());
    await flush();
    const pending = calls[calls.length - 1]!;
    expect(pending.signal?.aborted).toBe(false);
    act(() => view.root.render(<></>));
    expect(pending.signal?.aborted).toBe(true);
  });
});
