// @vitest-environment jsdom
import { act, createRef } from "react";
import { describe, expect, it } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { ConversationPanel, DELETED_PEER_NOTE, type ConversationPanelProps } from "./ConversationPanel";

const view = use_test_root();

const base: ConversationPanelProps = {
  open: true,
  webAddress: "https://quorvin.example",
  header: { kind: "direct", name: "小林", online: true },
  empty: { kind: "direct", title: "小林" },
  page: { ready: true, loading: null, error: null, hasOlder: false, hasNewer: false },
  hasRows: true,
  rows: <article className="message-row">row</article>,
  scroll: { messageList: createRef(), messageContent: createRef(), awayFromBottom: false, showHistoryStart: false },
  unread: 0,
  scrollToLatest: () => {},
  retryPage: () => {},
  peerDeleted: false,
  composer: <form className="composer">composer</form>,
};
const render = (over: Partial<ConversationPanelProps>) => act(() => view.root.render(<ConversationPanel {...base} {...over} />));

describe("ConversationPanel", () => {
  it("lays out a focusable labelled list in the controller's elements, with the composer", () => {
    const scroll = { ...base.scroll, messageList: createRef<HTMLDivElement>(), messageContent: createRef<HTMLDivElement>() };
    render({ scroll });
    expect(scroll.messageList.current?.getAttribute("aria-label")).toBe("聊天消息");
    expect(scroll.messageList.current?.tabIndex).toBe(0);
    expect(scroll.messageContent.current?.querySelector(".message-row")).not.toBeNull();
    expect(view.host.querySelector(".composer")).not.toBeNull();
  });

  it.each([
    ["a deleted peer", { peerDeleted: true }, DELETED_PEER_NOTE],
    ["selection mode", { selectionBar: <div>bar</div> }, "bar"],
  ])("fills the composer slot for %s", (_name, over, text) => {
    render(over);
    expect(view.host.querySelector(".conversation-composer-slot")?.textContent).toBe(text);
  });

  it("shows the empty state when ready without rows, and the back-to-latest button while away", () => {
    render({ hasRows: false, scroll: { ...base.scroll, awayFromBottom: true }, unread: 3 });
    expect(view.host.querySelector(".conversation-empty")?.textContent).toContain("发送一条消息，开始你们的对话。");
    expect(view.host.querySelector(".message-back-to-latest")?.textContent).toBe("3 条新消息，回到底部");
  });

  it("shows the request or the start screen with nothing open", () => {
    render({ open: false, request: { request: { id: "r", user: { displayName: "阿明" }, source: "direct_chat", createdAt: "", message: "" } } });
    expect(view.host.querySelector("section")?.getAttribute("aria-label")).toBe("好友申请");
    render({ open: false, request: null });
    expect(view.host.textContent).toContain("选择一位联系人开始聊天");
  });
});

it("shows its user texts as written", () => {
  expect(DELETED_PEER_NOTE).toBe("对方账号已删除，仅可查看历史消息。");
});
