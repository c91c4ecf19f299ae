// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import type { MessageRecord } from "../model/records";
import { direct, message } from "../model/test-records";
import { parse_chat_record } from "../model/chat-record";
import { recent_forward_recipients } from "./forward-rules";
import { SelectionControls, type SelectionControlsProps } from "./SelectionControls";
import { use_message_selection, type MessageSelection } from "./use-message-selection";
import { polyfill_dialogs } from "../../testing/test-root";

// Generous for a loaded machine: the replies and renders come within this.
const WAIT = { timeout: 10_000 };

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
use_signed_in_session();

const loaded = [message({ id: "m1", seq: "1", text: "一" }), message({ id: "m2", seq: "2", text: "二" }), message({ id: "m3", seq: "3", text: "三" })];
const resolve = (m: MessageRecord) => m;
let selection!: MessageSelection;
let root: Root;
let host: HTMLDivElement;

function Harness(props: Omit<SelectionControlsProps, "selection">) {
  selection = use_message_selection('["me","c1","1"]', loaded, resolve);
  return selection.current ? <SelectionControls {...props} selection={selection} /> : null;
}

const base: Omit<SelectionControlsProps, "selection"> = {
  ownUserId: "me",
  sessionId: "s1",
  online: true,
  conversation: direct("c1"),
  conversationTitle: "Peer c1",
  ownRole: null,
  conversations: [direct("c1")],
  record: { senderName: (m) => (m.senderUserId === "me" ? "我" : "林晓"), avatarId: () => 3 },
  forwardSelection: async () => {},
  deleteSelection: async () => ({ completed: new Set(), problems: [] }),
};

const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
const click = async (el: Element | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
};

async function mount(props: Partial<SelectionControlsProps> = {}) {
  const client = new QueryClient();
  await act(async () =>
    root.render(
      <QueryClientProvider client={client}>
        <Harness {...base} {...props} />
      </QueryClientProvider>,
    ),
  );
  await act(async () => selection.start(loaded[0]!));
  await act(async () => selection.toggle(loaded[1]!, true));
  await act(async () => selection.toggle(loaded[2]!, true));
}

beforeEach(() => {
  polyfill_dialogs();
  localStorage.clear();
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

describe("selection controls", () => {
  it("a partly failed deletion keeps the failed messages selected and shows the problems under the bar", async () => {
    const deleteSelection = vi.fn(async () => ({ completed: new Set(["m1"]), problems: ["2 条：消息已不存在"] }));
    await mount({ deleteSelection });
    await click(button("删除"));
    expect(document.body.textContent).toContain("已选 3 条消息，请选择删除范围。");
    // A direct conversation whose messages are not all the user's own offers only the self label.
    expect(button("仅为我删除")).toBeTruthy();
    await click(button("仅为我删除"));
    expect(document.body.textContent).toContain("删除 3 条消息？");
    expect(document.body.textContent).toContain("所选消息仅从你的聊天记录中删除。");
    await click(document.querySelector(".ui-confirm .ui-button-danger") ?? undefined);
    expect(deleteSelection).toHaveBeenCalledWith(loaded, "SELF", expect.any(AbortSignal));
    expect(selection.current).toBe(true);
    expect(selection.items.map((m) => m.id)).toEqual(["m2", "m3"]);
    expect(document.querySelector(".selection-bar-error")?.textContent).toBe("2 条消息未删除。2 条：消息已不存在");
    expect(document.querySelector(".ui-confirm")).toBeNull();
  });

  it("forwarding to a contact without a conversation opens it first, a retry reuses the client id, success remembers the recipient", async () => {
    const { calls } = install_fake_fetch((call) => {
      if (call.path === "/contacts") return json_reply(200, { contacts: [{ id: "u9", displayName: "陈默", accountNumber: "10009", avatarId: 4, online: false, remark: "" }] });
      if (call.path === "/conversations" && call.method === "POST") return json_reply(200, { id: "c9" });
      return json_reply(404, {});
    });
    const sent: { conversation: string; text: string; client: string }[] = [];
    let fail = true;
    const forwardSelection = vi.fn(async (conversation: string, text: string, client: string) => {
      sent.push({ conversation, text, client });
      if (fail) {
        fail = false;
        throw new Error("网络连接中断");
      }
    });
    await mount({ forwardSelection });
    await click(button("转发"));
    expect(document.body.textContent).toContain("选择转发对象");
    expect(document.body.textContent).toContain("暂无转发记录");
    await vi.waitFor(() => expect(document.body.textContent).toContain("陈默"), WAIT);
    expect(button("发送聊天记录")?.disabled).toBe(true);
    await click([...document.querySelectorAll<HTMLButtonElement>(".forward-recipient")].find((b) => b.textContent?.includes("陈默")));
    await click(button("发送聊天记录"));
    await vi.waitFor(() => expect(document.querySelector(".forward-dialog-status")?.textContent).toBe("网络连接中断"), WAIT);
    expect(selection.current).toBe(true);
    await click(button("发送聊天记录"));
    await vi.waitFor(() => expect(selection.current).toBe(false), WAIT);
    expect(calls.filter((c) => c.path === "/conversations").map((c) => c.body)).toEqual([{ otherUserId: "u9" }, { otherUserId: "u9" }]);
    expect(sent.map((s) => s.conversation)).toEqual(["c9", "c9"]);
    expect(sent[1]!.client).toBe(sent[0]!.client);
    expect(parse_chat_record(sent[0]!.text)?.map((e) => e.text)).toEqual(["一", "二", "三"]);
    expect(recent_forward_recipients("me")).toEqual(["user:u9"]);
  });
});
