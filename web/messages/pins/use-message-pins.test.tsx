// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { deferred, install_fake_fetch, use_signed_in_session } from "../../service/client/test-fetch";
import { overlay_mark_deleted, overlay_reset } from "../menu/message-overlay";
import type { PinWindow } from "./pin-rules";
import { use_message_pins, type MessagePins } from "./use-message-pins";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
use_signed_in_session({ fakeTimers: true });

const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });
const record = (conversation: string, id: string, seq = "5") => ({ id, conversationId: conversation, senderUserId: "u2", seq, text: id });
const reply = (conversation: string, ...ids: string[]) => ({ pins: ids.map((id) => ({ id: `p-${id}`, scope: "EVERYONE", actorUserId: "u2", actorName: "乙", message: record(conversation, id) })), events: ids.map((id) => ({ id: `e-${id}`, pinId: `p-${id}`, anchorSeq: "5", createdAt: "2026-12-16T01:00:00Z", actorName: "乙", message: record(conversation, id) })) });

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  overlay_reset(null);
});

function mount(window_: PinWindow, conversation = "c1") {
  const seen: { current: MessagePins | null } = { current: null };
  function Probe({ w }: { w: PinWindow }) {
    seen.current = use_message_pins("s1", conversation, true, w, "me");
    return null;
  }
  root = createRoot(document.createElement("div"));
  act(() => root!.render(<Probe w={window_} />));
  return { seen, rerender: (w: PinWindow) => act(() => root!.render(<Probe w={w} />)) };
}
const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("use_message_pins", () => {
  it("loads at once and every 5 s, on focus and on this conversation's notice", async () => {
    const { calls } = install_fake_fetch(() => json(200, reply("c-load", "m1")));
    const { seen } = mount({ afterSeq: "0", beforeSeq: null }, "c-load");
    await settle(1);
    expect(calls.map((c) => c.path)).toEqual(["/conversations/c-load/pins?afterSeq=0"]);
    await settle(5_000);
    expect(calls).toHaveLength(2);
    act(() => void window.dispatchEvent(new Event("focus")));
    act(() => void window.dispatchEvent(new CustomEvent("quorvin:pins-changed", { detail: { conversationId: "c-load" } })));
    act(() => void window.dispatchEvent(new CustomEvent("quorvin:pins-changed", { detail: { conversationId: "elsewhere" } })));
    await settle(1);
    expect(calls).toHaveLength(4);
    expect(seen.current!.loadError).toBeNull();
  });

  it("ignores a stale reply and one for a window that moved", async () => {
    const first = deferred<Response>();
    const replies = [first.promise, Promise.resolve(json(200, reply("c1", "new")))];
    install_fake_fetch(() => replies.shift() ?? json(200, reply("c1", "new")));
    const { seen, rerender } = mount({ afterSeq: "0", beforeSeq: null });
    await settle(1);
    // The window moves while the first request is out: its reply is dropped.
    rerender({ afterSeq: "0", beforeSeq: "9" });
    await settle(1);
    first.resolve(json(200, reply("c1", "old")));
    await settle(1);
    expect(seen.current!.pins.map((p) => p.message.id)).toEqual(["new"]);
  });

  it("shows the sync line on failure until the next success, and hides gone messages", async () => {
    let fail = true;
    install_fake_fetch(() => (fail ? json(503, { error: "unavailable" }) : json(200, reply("c-fail", "m1", "m2"))));
    const { seen } = mount({ afterSeq: "0", beforeSeq: null }, "c-fail");
    await settle(1);
    expect(seen.current!.loadError).toBe("置顶消息同步失败，正在等待重试");
    fail = false;
    await settle(5_000);
    expect(seen.current!.loadError).toBeNull();
    expect(seen.current!.pins).toHaveLength(2);
    overlay_reset("me");
    act(() => overlay_mark_deleted(["m1"]));
    expect(seen.current!.pins.map((p) => p.message.id)).toEqual(["m2"]);
    expect(seen.current!.events.map((e) => e.message.id)).toEqual(["m2"]);
  });

  it("a forbidden change reads its text; a removal drops the pin at once", async () => {
    const { calls } = install_fake_fetch((call) => {
      if (call.method === "POST") return (call.body as { remove: boolean }).remove ? new Response(null, { status: 204 }) : json(403, { error: "message_pin_forbidden" });
      return json(200, calls.some((c) => c.method === "POST" && (c.body as { remove: boolean }).remove) ? reply("c-change") : reply("c-change", "m1"));
    });
    const { seen } = mount({ afterSeq: "0", beforeSeq: null }, "c-change");
    await settle(1);
    const target = seen.current!.pins[0]!;
    await expect(act(() => seen.current!.update({ message: target.message, scope: "EVERYONE", remove: false }))).rejects.toThrow("你没有修改群共享置顶的权限，请刷新群资料");
    await act(() => seen.current!.update({ message: target.message, scope: "EVERYONE", remove: true, pinId: target.id }));
    expect(seen.current!.pins).toEqual([]);
    expect(calls.filter((c) => c.method === "POST").map((c) => c.body)).toEqual([
      { messageId: "m1", scope: "EVERYONE", remove: false },
      { messageId: "m1", scope: "EVERYONE", remove: true, pinId: "p-m1" },
    ]);
  });
});
