import { create, toBinary, type MessageInitShape } from "@bufbuild/protobuf";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../client/api-error";
import * as auth from "../client/auth";
import { set_service_base_url } from "../client/config";
import { decode_envelope } from "./envelope";
import { EnvelopeSchema } from "../gen/quorvin/v1/envelope_pb";
import { load_envelope_codec, RealtimeClient, type RealtimeNotice } from "./realtime";
import { reset_session, set_session_access } from "../client/session-state";

/** A socket the test drives by hand: open, frames and closes come from the "service". */
class FakeSocket {
  static all: FakeSocket[] = [];
  readyState = 0;
  binaryType = "blob";
  sent: Uint8Array[] = [];
  closed: { code?: number; reason?: string } | null = null;
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onerror: (() => void) | null = null;
  onclose: ((e: { code: number; reason: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  send(data: Uint8Array): void {
    if (this.readyState !== 1) throw new Error("send on a socket that is not open");
    this.sent.push(data);
  }
  close(code?: number, reason?: string): void {
    this.closed = { code, reason };
    this.readyState = 2;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.();
  }
  frame(init: MessageInitShape<typeof EnvelopeSchema>): void {
    this.onmessage?.({ data: toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, ...init })).slice().buffer });
  }
  authenticated(): void {
    this.frame({ body: { case: "authenticated", value: { userId: "u1", deviceId: "d1" } } });
  }
  /** The connection ends (from either side). */
  ended(code = 1006, reason = ""): void {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
  bodies() {
    return this.sent.map((bytes) => decode_envelope(bytes));
  }
}

const page = new EventTarget();
const doc = Object.assign(new EventTarget(), { visibilityState: "visible" as "visible" | "hidden" });
let notices: RealtimeNotice[];
let client: RealtimeClient;

function latest(): FakeSocket {
  const socket = FakeSocket.all.at(-1);
  if (!socket) throw new Error("no socket");
  return socket;
}

function set_visibility(state: "visible" | "hidden"): void {
  doc.visibilityState = state;
  doc.dispatchEvent(new Event("visibilitychange"));
}

/** Starts the client and brings its first socket to the authenticated state. */
function connect(): FakeSocket {
  client.start();
  vi.advanceTimersByTime(0);
  const socket = latest();
  socket.open();
  socket.authenticated();
  return socket;
}

// The codec loads on the first attempt; loaded here, every attempt below connects at once.
beforeAll(() => load_envelope_codec());

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(Math, "random").mockReturnValue(0);
  vi.stubGlobal("WebSocket", FakeSocket);
  vi.stubGlobal("window", page);
  vi.stubGlobal("document", doc);
  FakeSocket.all = [];
  doc.visibilityState = "visible";
  set_service_base_url("https://chat.example.com/");
  reset_session();
  set_session_access("token-1", "session-1");
  notices = [];
  client = new RealtimeClient((n) => notices.push(n));
});
afterEach(() => {
  client.stop();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("real-time codec loading", () => {
  it("connects once the codec has loaded; a client stopped or restarted meanwhile connects no extra socket", async () => {
    vi.resetModules();
    const fresh = await import("./realtime");
    const state = await import("../client/session-state");
    const config = await import("../client/config");
    config.set_service_base_url("https://chat.example.com/");
    state.set_session_access("token-1", "session-1");
    const waiting = new fresh.RealtimeClient(() => undefined);
    const stopped = new fresh.RealtimeClient(() => undefined);
    const restarted = new fresh.RealtimeClient(() => undefined);
    for (const c of [waiting, stopped, restarted]) c.start();
    vi.advanceTimersByTime(0);
    expect(FakeSocket.all).toHaveLength(0);
    stopped.stop();
    restarted.stop();
    restarted.start();
    await fresh.load_envelope_codec();
    // The restarted client's own attempt is still due; the stale one made no socket.
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(0);
    expect(FakeSocket.all).toHaveLength(2);
    const socket = latest();
    socket.open();
    expect(socket.bodies()[0]).toMatchObject({ body: { case: "authenticate", value: { accessToken: "token-1" } } });
    for (const c of [waiting, stopped, restarted]) c.stop();
  });
});

describe("real-time handshake", () => {
  it("opens the socket after start and authenticates with the access token first", () => {
    client.start();
    expect(FakeSocket.all).toHaveLength(0);
    vi.advanceTimersByTime(0);
    const socket = latest();
    expect(socket.url).toBe("wss://chat.example.com/api/ws");
    expect(socket.binaryType).toBe("arraybuffer");
    socket.open();
    const [first] = socket.bodies();
    expect(first).toMatchObject({ protocolVersion: 1, body: { case: "authenticate", value: { accessToken: "token-1" } } });
    socket.authenticated();
    expect(notices).toEqual([{ type: "authenticated" }]);
  });

  it("announces a reconnection only from the second authentication on", () => {
    const reconnected = vi.fn();
    page.addEventListener("quorvin-server-reconnected", reconnected);
    const first = connect();
    expect(reconnected).not.toHaveBeenCalled();
    first.ended();
    vi.advanceTimersByTime(500);
    latest().open();
    latest().authenticated();
    expect(reconnected).toHaveBeenCalledTimes(1);
    expect(notices).toEqual([{ type: "authenticated" }, { type: "disconnected" }, { type: "authenticated" }]);
    // A new start counts its first authentication as the first again.
    client.stop();
    connect();
    expect(reconnected).toHaveBeenCalledTimes(1);
    page.removeEventListener("quorvin-server-reconnected", reconnected);
  });

  it("hands pushed frames to the receiver as notices", () => {
    const socket = connect();
    socket.frame({ body: { case: "typing", value: { conversationId: "c1", userId: "u2", active: true } } });
    socket.frame({ body: { case: "hello", value: { minimumVersion: 1, maximumVersion: 1 } } });
    socket.frame({});
    expect(notices.slice(1)).toEqual([{ type: "typing", conversationId: "c1", userId: "u2", active: true }]);
  });
});

describe("real-time reconnection", () => {
  it("waits 0.5, 1, 2, 4, 8, 16 and 30 s after seven closes, and authentication resets the sequence", () => {
    connect();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const before = FakeSocket.all.length;
      latest().ended();
      let waited = 0;
      while (FakeSocket.all.length === before) {
        vi.advanceTimersByTime(100);
        waited += 100;
      }
      waits.push(waited);
    }
    expect(waits).toEqual([500, 1000, 2000, 4000, 8000, 16000, 30000]);
    latest().open();
    latest().authenticated();
    latest().ended();
    vi.advanceTimersByTime(499);
    const count = FakeSocket.all.length;
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all.length).toBe(count + 1);
  });

  it("adds up to 300 ms of jitter", () => {
    vi.mocked(Math.random).mockReturnValue(0.999);
    connect().ended();
    vi.advanceTimersByTime(799);
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(2);
  });

  it("makes no attempt and schedules nothing without an access token; online tries again", () => {
    set_session_access(null);
    client.start();
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.all).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
    set_session_access("token-2");
    window.dispatchEvent(new Event("online"));
    expect(FakeSocket.all).toHaveLength(1);
    latest().open();
    expect(latest().bodies()[0]!.body).toMatchObject({ value: { accessToken: "token-2" } });
  });

  it("online drops even a healthy socket and reconnects at once with a fresh back-off", () => {
    connect();
    for (const wait of [500, 1000, 2000]) {
      latest().ended();
      vi.advanceTimersByTime(wait);
    }
    const healthy = latest();
    healthy.open();
    window.dispatchEvent(new Event("online"));
    expect(FakeSocket.all.at(-1)).not.toBe(healthy);
    expect(healthy.closed).toEqual({ code: undefined, reason: undefined });
    expect(healthy.onclose).toBeNull();
    expect(notices.at(-1)).toEqual({ type: "disconnected" });
    latest().ended();
    vi.advanceTimersByTime(500);
    expect(FakeSocket.all.at(-1)!.readyState).toBe(0);
  });

  it.each([
    [59_000, false],
    [60_000, true],
  ])("a page hidden for %i ms reconnects on its return: %s", (hidden_ms, reconnects) => {
    const socket = connect();
    set_visibility("hidden");
    vi.advanceTimersByTime(hidden_ms);
    set_visibility("visible");
    expect(FakeSocket.all.length).toBe(reconnects ? 2 : 1);
    expect(socket.closed !== null).toBe(reconnects);
  });

  it("counts the hidden spell from start when the page starts hidden", () => {
    doc.visibilityState = "hidden";
    client.start();
    vi.advanceTimersByTime(0);
    latest().open();
    latest().authenticated();
    vi.advanceTimersByTime(60_000);
    set_visibility("visible");
    expect(FakeSocket.all).toHaveLength(2);
  });

  it("a socket error closes the socket and the close backs off", () => {
    const socket = connect();
    socket.onerror?.();
    expect(socket.closed).not.toBeNull();
    socket.ended(1006);
    vi.advanceTimersByTime(500);
    expect(FakeSocket.all).toHaveLength(2);
  });

  it("keeps reconnecting when the receiver throws", () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    client = new RealtimeClient(() => {
      throw new Error("receiver failed");
    });
    connect().ended();
    vi.advanceTimersByTime(500);
    expect(FakeSocket.all).toHaveLength(2);
  });
});

describe("real-time closes", () => {
  it("a revoked session stops the client and names the session the socket was opened with", () => {
    const revoked = vi.fn();
    page.addEventListener("quorvin-session-revoked", revoked);
    const socket = connect();
    set_session_access("token-9", "session-9");
    socket.ended(4001, "session_revoked");
    expect(notices.at(-1)).toEqual({ type: "disconnected" });
    expect(revoked).toHaveBeenCalledTimes(1);
    expect((revoked.mock.calls[0]![0] as CustomEvent).detail).toEqual({ sessionId: "session-1" });
    vi.advanceTimersByTime(120_000);
    window.dispatchEvent(new Event("online"));
    set_visibility("hidden");
    vi.advanceTimersByTime(60_000);
    set_visibility("visible");
    expect(FakeSocket.all).toHaveLength(1);
    page.removeEventListener("quorvin-session-revoked", revoked);
  });

  it.each([
    [4001, "other"],
    [1000, ""],
  ])("close %i %j backs off and reconnects", (code, reason) => {
    const revoked = vi.fn();
    page.addEventListener("quorvin-session-revoked", revoked);
    connect().ended(code, reason);
    vi.advanceTimersByTime(500);
    expect(FakeSocket.all).toHaveLength(2);
    expect(revoked).not.toHaveBeenCalled();
    page.removeEventListener("quorvin-session-revoked", revoked);
  });

  it("closes on an undecodable frame or a foreign protocol version, and ignores text frames", () => {
    const socket = connect();
    socket.onmessage?.({ data: "text frame" });
    expect(socket.closed).toBeNull();
    socket.onmessage?.({ data: new Uint8Array([0x0a, 0x05, 0x01]).buffer });
    expect(socket.closed).toEqual({ code: 4007, reason: "invalid_protobuf" });

    socket.ended(4007, "invalid_protobuf");
    vi.advanceTimersByTime(500);
    const next = latest();
    next.open();
    next.frame({ protocolVersion: 2, body: { case: "authenticated", value: {} } });
    expect(next.closed).toEqual({ code: 4002, reason: "unsupported_protocol" });
    expect(notices.filter((n) => n.type === "authenticated")).toHaveLength(1);
  });

  it("stop closes the socket without a notice and ignores its late events", () => {
    const socket = connect();
    client.stop();
    expect(socket.closed).toEqual({ code: undefined, reason: undefined });
    socket.ended();
    vi.advanceTimersByTime(60_000);
    window.dispatchEvent(new Event("online"));
    expect(FakeSocket.all).toHaveLength(1);
    expect(notices).toEqual([{ type: "authenticated" }]);
  });
});

describe("real-time authentication time-out", () => {
  /** Starts the client and lets its first socket be created. */
  function first_socket(): FakeSocket {
    client.start();
    vi.advanceTimersByTime(0);
    return latest();
  }

  it.each([
    ["opens but is never authenticated", true],
    ["never opens", false],
  ])("a socket that %s is closed with 4408 after 10 s, then backs off 500 ms", (_name, opens) => {
    const socket = first_socket();
    if (opens) socket.open();
    vi.advanceTimersByTime(9_999);
    expect(socket.closed).toBeNull();
    vi.advanceTimersByTime(1);
    expect(socket.closed).toEqual({ code: 4408, reason: "authentication_timeout" });
    expect(notices).toEqual([{ type: "disconnected" }]);
    // Its own close event, whenever it comes, changes nothing.
    socket.ended(4408, "authentication_timeout");
    vi.advanceTimersByTime(499);
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.all).toHaveLength(2);
    expect(notices).toEqual([{ type: "disconnected" }]);
  });

  it("authentication at 9 s cancels the time-out", () => {
    const socket = first_socket();
    socket.open();
    vi.advanceTimersByTime(9_000);
    socket.authenticated();
    vi.advanceTimersByTime(60_000);
    expect(socket.closed).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("stop while waiting leaves no timer; a close or reconnect_now starts the wait afresh", () => {
    const socket = first_socket();
    socket.open();
    vi.advanceTimersByTime(5_000);
    socket.ended(1006);
    // Only the back-off timer is pending, not the time-out of the closed socket.
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(500);
    vi.advanceTimersByTime(5_000);
    client.reconnect_now();
    const fresh = latest();
    vi.advanceTimersByTime(9_999);
    expect(fresh.closed).toBeNull();
    client.stop();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("real-time refused token", () => {
  /** A refresh the test settles by hand; each call is counted. */
  function scripted_refresh() {
    const calls: (string | undefined)[] = [];
    const pending: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    const refresh = (session_id: string | undefined) => {
      calls.push(session_id);
      return new Promise<unknown>((resolve, reject) => pending.push({ resolve: () => resolve(undefined), reject }));
    };
    return { calls, pending, refresh };
  }

  it("a 4401 close refreshes once for the socket's session, then authenticates with the new token", async () => {
    const script = scripted_refresh();
    client = new RealtimeClient((n) => notices.push(n), { refresh: script.refresh });
    connect().ended(4401, "unauthorized");
    expect(script.calls).toEqual(["session-1"]);
    // No attempt while the refresh runs, not even on "online".
    window.dispatchEvent(new Event("online"));
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.all).toHaveLength(1);
    set_session_access("token-2");
    script.pending[0]!.resolve();
    await vi.advanceTimersByTimeAsync(0);
    vi.advanceTimersByTime(499);
    expect(FakeSocket.all).toHaveLength(1);
    vi.advanceTimersByTime(1);
    const next = latest();
    next.open();
    expect(next.bodies()[0]!.body).toMatchObject({ case: "authenticate", value: { accessToken: "token-2" } });
    next.authenticated();
    expect(script.calls).toHaveLength(1);
    expect(notices.filter((n) => n.type === "authenticated")).toHaveLength(2);
  });

  it("two 4401 closes in a row make two refreshes and the second waits the next back-off step", async () => {
    const script = scripted_refresh();
    client = new RealtimeClient((n) => notices.push(n), { refresh: script.refresh });
    connect().ended(4401, "unauthorized");
    script.pending[0]!.resolve();
    await vi.advanceTimersByTimeAsync(500);
    latest().open();
    latest().ended(4401, "unauthorized");
    expect(script.calls).toHaveLength(2);
    script.pending[1]!.resolve();
    await vi.advanceTimersByTimeAsync(999);
    expect(FakeSocket.all).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(FakeSocket.all).toHaveLength(3);
    vi.advanceTimersByTime(120_000);
    expect(script.calls).toHaveLength(2);
  });

  it("a failed refresh that is not a lost session backs off as usual", async () => {
    const script = scripted_refresh();
    const lost = vi.fn();
    client = new RealtimeClient((n) => notices.push(n), { refresh: script.refresh, on_session_lost: lost });
    connect().ended(4401, "unauthorized");
    script.pending[0]!.reject(new ApiError(503, "unavailable"));
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.all).toHaveLength(2);
    expect(lost).not.toHaveBeenCalled();
  });

  it("a refresh that finds the session lost stops the client and reports it once", async () => {
    const script = scripted_refresh();
    const lost = vi.fn();
    client = new RealtimeClient((n) => notices.push(n), { refresh: script.refresh, on_session_lost: lost });
    connect().ended(4401, "unauthorized");
    script.pending[0]!.reject(new ApiError(401, "invalid_refresh_token"));
    await vi.advanceTimersByTimeAsync(0);
    expect(lost).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(120_000);
    window.dispatchEvent(new Event("online"));
    set_visibility("hidden");
    vi.advanceTimersByTime(60_000);
    set_visibility("visible");
    expect(FakeSocket.all).toHaveLength(1);
    expect(lost).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a refresh that ends after stop changes nothing", async () => {
    const script = scripted_refresh();
    const lost = vi.fn();
    client = new RealtimeClient((n) => notices.push(n), { refresh: script.refresh, on_session_lost: lost });
    connect().ended(4401, "unauthorized");
    client.stop();
    script.pending[0]!.reject(new ApiError(401, "invalid_refresh_token"));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lost).not.toHaveBeenCalled();
    expect(FakeSocket.all).toHaveLength(1);
  });

  it("without options the shared session refresh is asked for the socket's session", async () => {
    const refreshed = vi.spyOn(auth, "refresh_session").mockResolvedValue({} as auth.AuthSession);
    connect().ended(4401, "unauthorized");
    expect(refreshed).toHaveBeenCalledTimes(1);
    expect(refreshed).toHaveBeenCalledWith("session-1");
    await vi.advanceTimersByTimeAsync(500);
    expect(FakeSocket.all).toHaveLength(2);
  });
});

describe("real-time sending", () => {
  it("sends typing and signals only while open, with the sender device left empty", () => {
    client.start();
    client.typing("c1", "u1", true);
    vi.advanceTimersByTime(0);
    const socket = latest();
    client.typing("c1", "u1", true);
    socket.open();
    client.typing("c1", "u1", false);
    client.web_rtc_signal({ conversationId: "c1", targetDeviceId: "d2", transferId: "t1", kind: "offer", payload: '{"sdp":"v=0"}' });
    socket.ended();
    client.typing("c1", "u1", true);
    vi.advanceTimersByTime(500);
    client.typing("c1", "u1", true);
    expect(socket.bodies().map((e) => e.body)).toMatchObject([
      { case: "authenticate" },
      { case: "typing", value: { conversationId: "c1", userId: "u1", active: false } },
      { case: "webRtcSignal", value: { conversationId: "c1", targetDeviceId: "d2", senderDeviceId: "", transferId: "t1", kind: "offer", payload: '{"sdp":"v=0"}' } },
    ]);
    expect(latest().sent).toHaveLength(0);
  });
});
