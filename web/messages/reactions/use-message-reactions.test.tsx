// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { install_fake_fetch, use_signed_in_session, type FakeCall } from "../../service/client/test-fetch";
import { message } from "../model/test-records";
import type { MessageRecord } from "../model/records";
import { use_message_reactions, type MessageReactions } from "./use-message-reactions";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
use_signed_in_session({ fakeTimers: true });

const like = "\u{1F44D}";
const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

function mount(messages: MessageRecord[], online = true) {
  const client = new QueryClient();
  const seen: { current: MessageReactions | null } = { current: null };
  function Probe({ list }: { list: MessageRecord[] }) {
    seen.current = use_message_reactions("s1", "c1", list, online);
    return null;
  }
  const host = document.createElement("div");
  root = createRoot(host);
  act(() => root!.render(<QueryClientProvider client={client}><Probe list={messages} /></QueryClientProvider>));
  return { client, seen };
}

const settle = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));
const queries = (calls: FakeCall[]) => calls.filter((c) => c.path === "/conversations/c1/reactions/query");
const puts = (calls: FakeCall[]) => calls.filter((c) => c.method === "PUT");
const list = (n: number) => Array.from({ length: n }, (_, i) => message({ id: `m${i}`, seq: String(i + 1) }));

describe("snapshot batches", () => {
  it("250 messages make three batches; a notice refetches only the one holding the message", async () => {
    const { calls } = install_fake_fetch((call) => json(200, Object.fromEntries((call.body as { messageIds: string[] }).messageIds.map((id) => [id, []]))));
    const { seen } = mount(list(250));
    await settle(10);
    expect(queries(calls).map((c) => (c.body as { messageIds: string[] }).messageIds.length)).toEqual([100, 100, 50]);
    expect(seen.current!.rows.size).toBe(250);
    act(() => void window.dispatchEvent(new CustomEvent("quorvin:reactions-changed", { detail: { conversationId: "c1", messageId: "m150" } })));
    await settle(10);
    const again = queries(calls).slice(3);
    expect(again).toHaveLength(1);
    expect((again[0]!.body as { messageIds: string[] }).messageIds[0]).toBe("m100");
    act(() => void window.dispatchEvent(new CustomEvent("quorvin:reactions-changed", { detail: { conversationId: "other", messageId: "m150" } })));
    await settle(10);
    expect(queries(calls)).toHaveLength(4);
  });

  it("a non-retryable batch stays hidden and costs no further request", async () => {
    const { calls } = install_fake_fetch(() => json(403, { error: "forbidden" }));
    const { seen } = mount(list(3));
    await settle(60_000);
    expect(queries(calls)).toHaveLength(1);
    expect(seen.current!.rows.size).toBe(0);
  });

  it("a retryable one is tried three times, then refetched every 15 s", async () => {
    const { calls } = install_fake_fetch(() => json(503, { error: "unavailable" }));
    mount(list(3));
    await settle(10_000);
    expect(queries(calls)).toHaveLength(3);
    await settle(15_000);
    expect(queries(calls).length).toBeGreaterThanOrEqual(4);
  });

  it("a malformed reply hides the batch", async () => {
    install_fake_fetch(() => json(200, { m0: [{ emoji: "\u{1F984}", count: 1, mine: false }] }));
    const { seen } = mount(list(1));
    await settle(10);
    expect(seen.current!.rows.has("m0")).toBe(false);
  });

  it("pending, recalled and other conversations' messages are not asked for; offline asks nothing", async () => {
    const { calls } = install_fake_fetch(() => json(200, {}));
    mount([message({ id: "a" }), message({ id: "b", recalledAt: "2026-01-01T00:00:01Z" }), message({ id: "c", conversationId: "c2" }), { ...message({ id: "d" }), sendState: "sending" } as MessageRecord]);
    await settle(10);
    expect(queries(calls).map((c) => c.body)).toEqual([{ messageIds: ["a"] }]);
    act(() => root!.unmount());
    root = null;
    const offline = install_fake_fetch(() => json(200, {}));
    mount(list(2), false);
    await settle(10);
    expect(offline.calls).toHaveLength(0);
  });
});

describe("the toggle", () => {
  function service(put: (n: number) => Response | Promise<Response>) {
    let n = 0;
    return install_fake_fetch((call) => {
      if (call.method === "PUT") return put(n++);
      return json(200, { m0: [{ emoji: like, count: 1, mine: false }] });
    });
  }

  it("503, 503, 200 → PUTs at 0, 1 and 2 s after the first, the count shown at once", async () => {
    const { calls } = service((n) => (n < 2 ? json(503, { error: "unavailable" }) : json(200, { ok: true })));
    const { seen } = mount(list(1));
    await settle(10);
    const start = Date.now();
    const times: number[] = [];
    const real_push = calls.push.bind(calls);
    calls.push = (...items: FakeCall[]) => {
      for (const item of items) if (item.method === "PUT") times.push(Date.now() - start);
      return real_push(...items);
    };
    act(() => seen.current!.toggle("m0", like));
    expect(seen.current!.rows.get("m0")).toEqual([{ emoji: like, count: 2, mine: true }]);
    expect(seen.current!.busy("m0")).toBe(true);
    await settle(3_500);
    expect(times).toEqual([0, 1_000, 3_000]);
    expect(puts(calls).map((c) => c.body)).toEqual([0, 1, 2].map(() => ({ messageId: "m0", emoji: like, selected: true })));
    expect(seen.current!.busy("m0")).toBe(false);
  });

  it("400 → one PUT; a second tap while busy is ignored", async () => {
    const { calls } = service(() => json(400, { error: "invalid_reaction" }));
    const { seen } = mount(list(1));
    await settle(10);
    act(() => seen.current!.toggle("m0", like));
    act(() => seen.current!.toggle("m0", like));
    await settle(5_000);
    expect(puts(calls)).toHaveLength(1);
    // The failed toggle leaves the service's snapshot after the reload.
    expect(seen.current!.rows.get("m0")).toEqual([{ emoji: like, count: 1, mine: false }]);
  });

  it("a reply without ok fails after its tries and ends pending", async () => {
    const { calls } = service(() => json(200, {}));
    const { seen } = mount(list(1));
    await settle(10);
    act(() => seen.current!.toggle("m0", like));
    await settle(5_000);
    expect(puts(calls)).toHaveLength(3);
    expect(seen.current!.busy("m0")).toBe(false);
    expect(seen.current!.rows.get("m0")).toEqual([{ emoji: like, count: 1, mine: false }]);
  });

  it("does nothing before a snapshot is known or offline", async () => {
    const { calls } = service(() => json(200, { ok: true }));
    const { seen } = mount(list(1), false);
    act(() => seen.current!.toggle("m0", like));
    await settle(10);
    expect(puts(calls)).toHaveLength(0);
  });

  it("unmounting aborts the toggle's request and its tries", async () => {
    const { calls } = service(() => new Promise<Response>(() => {}));
    const { seen } = mount(list(1));
    await settle(10);
    act(() => seen.current!.toggle("m0", like));
    await settle(10);
    const signal = puts(calls)[0]!.signal!;
    act(() => root!.unmount());
    root = null;
    await settle(5_000);
    expect(signal.aborted).toBe(true);
    expect(puts(calls)).toHaveLength(1);
  });
});
