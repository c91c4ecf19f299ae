// @vitest-environment jsdom
process.env.TZ = "Asia/Shanghai";
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { ConversationHeader } from "./ConversationHeader";
import { ConversationEmptyState, ConversationStartScreen } from "./ConversationPlaceholders";
import { FriendRequestReview, REVIEW_FAILURE, type ReviewRequest } from "./FriendRequestReview";
import { BackToLatestButton, ListStatusAbove, ListStatusBelow, type ListStatusProps } from "./ListStatus";
import { MessageText, RecallNoticeRow, SystemNoticeRow } from "./MessageRowParts";

const HOSTILE = '<img src=x onerror="window.__pwned=1">';
const view = use_test_root();

const render = (node: React.ReactNode) => act(() => view.root.render(node));
const request = (over: Partial<ReviewRequest> = {}): ReviewRequest => ({
  id: "r1",
  user: { displayName: "小林", accountNumber: "10086", avatarId: 2 },
  source: "number_search",
  createdAt: "2026-12-16T02:05:00Z",
  message: "我是小林",
  ...over,
});

describe("text from other users", () => {
  it("stays text in bodies, names, notices and request notes", () => {
    render(
      <>
        <MessageText text={HOSTILE} />
        <SystemNoticeRow messageId="n" seq="1" text={`欢迎${HOSTILE}入群`} onOpenName={() => {}} />
        <FriendRequestReview request={request({ message: HOSTILE, user: { displayName: HOSTILE }, sourceGroupName: HOSTILE, source: "group" })} />
        <ConversationHeader kind="direct" name={HOSTILE} online={false} />
      </>,
    );
    expect(view.host.querySelectorAll("img[src=x]")).toHaveLength(0);
    expect(view.host.textContent).toContain(HOSTILE);
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("shows a null text as the encrypted placeholder", () => {
    render(<MessageText text={null} />);
    expect(view.host.textContent).toBe("[加密消息]");
  });
});

describe("notices", () => {
  it("draws a service notice as a name button and its ending", () => {
    const opened = vi.fn();
    render(<SystemNoticeRow messageId="n" seq="4" text="欢迎X入群" onOpenName={opened} />);
    const button = view.host.querySelector("button")!;
    expect([button.textContent, button.getAttribute("aria-label"), view.host.textContent]).toEqual(["X", "查看 X 的用户详情", "X 加入了群聊"]);
    act(() => button.click());
    expect(opened).toHaveBeenCalledOnce();
    render(<SystemNoticeRow messageId="n" seq="4" text="管理员解除了全群禁言" />);
    expect([view.host.textContent, view.host.querySelector("button")]).toEqual(["管理员解除了全群禁言", null]);
  });

  it("offers re-editing on a recall notice only when a draft is kept", () => {
    render(<RecallNoticeRow messageId="m" seq="2" motionKey="u1:c" text="你撤回了一条消息" onReEdit={() => {}} />);
    expect(view.host.querySelector("button")?.textContent).toBe("重新编辑");
    expect(view.host.firstElementChild?.getAttribute("data-motion-key")).toBe("u1:c");
    render(<RecallNoticeRow messageId="m" seq="2" motionKey="m" text="对方撤回了一条消息" />);
    expect(view.host.querySelector("button")).toBeNull();
  });
});

describe("FriendRequestReview", () => {
  it("lists source, time and note, and has no answers without respondToRequest", () => {
    render(<FriendRequestReview request={request({ message: " " })} />);
    const text = view.host.textContent!;
    for (const part of ["小林", "#10086", "希望与你成为好友", "通过号码搜索添加", "2026/12/16 10:05", "对方未填写验证留言"]) expect(text).toContain(part);
    expect(view.host.querySelectorAll("button")).toHaveLength(0);
    expect(view.host.querySelector("section")?.getAttribute("aria-label")).toBe("好友申请");
  });

  it("answers one at a time, shows a failure and clears it for another request", async () => {
    let fail: (e: Error) => void = () => {};
    const respond = vi.fn(() => new Promise((_, reject) => (fail = reject)));
    render(<FriendRequestReview request={request()} respond={respond} />);
    const [reject, accept] = [...view.host.querySelectorAll("button")];
    expect([reject.textContent, accept.textContent]).toEqual(["拒绝", "通过申请"]);
    act(() => accept.click());
    expect(respond).toHaveBeenCalledWith("r1", true);
    expect([reject.disabled, accept.disabled]).toEqual([true, true]);
    act(() => reject.click());
    expect(respond).toHaveBeenCalledOnce();
    await act(async () => fail(new Error("x")));
    expect(view.host.querySelector("[role=alert]")?.textContent).toBe(REVIEW_FAILURE);
    expect(accept.disabled).toBe(false);
    render(<FriendRequestReview request={request({ id: "r2" })} respond={respond} />);
    expect(view.host.querySelector("[role=alert]")).toBeNull();
  });
});

describe("header, placeholders and list status", () => {
  it.each([
    [{ online: 3, total: 10 }, "3/10", "在线人数 3，总人数 10"],
    [{ online: null, total: null }, "—/—", "在线人数 未知，总人数 未知"],
  ])("shows group counts %o", (counts, text, label) => {
    render(<ConversationHeader kind="group" name="读书会" counts={counts} onOpenGroupInfo={() => {}} onBack={() => {}} />);
    const count = view.host.querySelector(".conversation-header-count")!;
    expect([count.textContent, count.getAttribute("aria-label"), count.getAttribute("title")]).toEqual([text, label, "在线人数/总人数"]);
    expect(view.host.querySelector(".conversation-header-back")?.getAttribute("aria-label")).toBe("返回会话列表");
  });

  it("shows the selection count, the file assistant's line and the direct header", () => {
    render(<ConversationHeader kind="file-assistant" name="文件传输助手" selection={{ count: 3, busy: true }} />);
    expect(view.host.textContent).toBe("已选 3 条 · 处理中");
    render(<ConversationHeader kind="file-assistant" name="文件传输助手" />);
    expect(view.host.textContent).toContain("在自己的设备间传输文件和消息");
    render(<ConversationHeader kind="direct" name="小林" online accountNumber="10086" onOpenDetails={() => {}} />);
    expect([view.host.querySelector("[role=img]")?.getAttribute("aria-label"), view.host.textContent]).toEqual(["在线", "小林#10086"]);
  });

  it("draws the start screen and the empty states", () => {
    render(<ConversationStartScreen webAddress="https://quorvin.example" />);
    expect([view.host.querySelector("img")?.getAttribute("src"), view.host.textContent]).toEqual(["/icon-512.png", "讯岚https://quorvin.example选择一位联系人开始聊天"]);
    render(<ConversationEmptyState kind="file-assistant" title="文件传输助手" />);
    expect([view.host.querySelector("img")?.getAttribute("src"), view.host.textContent]).toEqual(["/user-avatars/file-transfer-assistant.jpg", "文件传输助手发送文件、图片或文字，在登录此账号的设备间同步。"]);
    render(<ConversationEmptyState kind="direct" title="" />);
    expect([view.host.querySelector("img")?.getAttribute("src"), view.host.textContent]).toEqual(["/favicon.ico", "Quorvin选择联系人，开始安全、顺畅地交流。"]);
  });

  const status: ListStatusProps = { loading: null, error: null, showHistoryStart: false, ready: true, hasOlder: true, empty: false, retryPage: () => {} };
  it.each([
    [{ loading: "older" }, "正在加载更早消息", ""],
    [{ loading: "initial" }, "正在加载消息", ""],
    [{ error: "older", loading: "older" }, "加载更早消息失败，点击重试", ""],
    [{ error: "initial" }, "加载消息失败，点击重试", ""],
    [{ error: "latest" }, "加载消息失败，点击重试", ""],
    [{ error: "newer" }, "", "加载更新消息失败，点击重试"],
    [{ loading: "latest" }, "", "正在加载最新消息"],
    [{ showHistoryStart: true, hasOlder: false }, "没有更早消息了", ""],
    [{ showHistoryStart: true, hasOlder: false, empty: true }, "", ""],
  ] as const)("status %o", (over, above, below) => {
    const props = { ...status, ...over };
    render(<>
      <div id="above"><ListStatusAbove {...props} /></div>
      <div id="below"><ListStatusBelow {...props} /></div>
    </>);
    expect([view.host.querySelector("#above")!.textContent, view.host.querySelector("#below")!.textContent]).toEqual([above, below]);
  });

  it("labels the back-to-latest button with the unread count", () => {
    render(<BackToLatestButton unread={4} disabled={false} onClick={() => {}} />);
    expect(view.host.textContent).toBe("4 条新消息，回到底部");
    render(<BackToLatestButton unread={0} disabled onClick={() => {}} />);
    expect([view.host.textContent, view.host.querySelector("button")!.disabled]).toEqual(["回到底部", true]);
  });
});

it("shows its user texts as written", () => {
  expect(REVIEW_FAILURE).toBe("处理失败，请稍后重试。");
});
