// Against a private stand-in service: the real-time channel as the signed-in page runs it.
import { createRequire } from "node:module";
import { fileURLToPath } from "node:url";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import * as auth from "../client/auth";
import { set_service_base_url } from "../client/config";
import { decode_envelope, encode_envelope } from "./envelope";
import { RealtimeClient, type RealtimeNotice } from "./realtime";
import { requires_file } from "../client/test-requires";
import * as state from "../client/session-state";

const client_path = fileURLToPath(new URL("../../../tools/standin/client.ts", import.meta.url));
const standin_package = fileURLToPath(new URL("../../../tools/standin/package.json", import.meta.url));
const have_standin =
  requires_file("The stand-in service", client_path) && requires_file("The stand-in package", standin_package);

type Standin = import("../../../tools/standin/client").Standin;
let standin: Standin;

interface NodeSocket {
  binaryType: string;
  readyState: number;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: Uint8Array): void;
  close(): void;
  on(event: string, listener: (...args: unknown[]) => void): void;
}
type NodeSocketClass = new (url: string, options?: { origin?: string }) => NodeSocket;
let NodeWebSocket: NodeSocketClass;

/** Node's stand-in for the browser's WebSocket: sends the page's origin like a browser would. */
function browser_like_socket(Base: NodeSocketClass) {
  return class extends Base {
    constructor(url: string) {
      super(url, { origin: "http://localhost" });
      // Closing before the handshake ends raises an error event in Node; a browser reports it as a close.
      this.on("error", () => undefined);
    }
  };
}

const page = new EventTarget();
const doc = Object.assign(new EventTarget(), { visibilityState: "visible" });

async function until(check: () => boolean, ms = 5000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((r) => setTimeout(r, 10));
  }
}

async function sign_in(account: string, password: string) {
  return auth.sign_in({ account, password, deviceName: "Windows (live-test)", platform: "WEB", proof: await auth.fresh_proof() });
}

/** A second user's raw socket, authenticated, collecting the envelopes it receives. */
async function peer_socket(token: string) {
  const socket = new NodeWebSocket(standin.wsUrl, { origin: "http://localhost" });
  socket.binaryType = "arraybuffer";
  const received: ReturnType<typeof decode_envelope>[] = [];
  socket.onmessage = (event) => void received.push(decode_envelope(new Uint8Array(event.data as ArrayBuffer)));
  await new Promise<void>((resolve, reject) => {
    socket.on("open", () => resolve());
    socket.on("error", reject);
  });
  socket.send(encode_envelope({ case: "authenticate", accessToken: token }));
  await until(() => received.some((e) => e.body.case === "authenticated"));
  return { socket, received };
}

describe.skipIf(!have_standin)("real-time channel against the stand-in service", () => {
  let notices: RealtimeNotice[];
  let client: RealtimeClient;
  let user_a: string;
  let user_b: string;
  let direct: string;

  beforeAll(async () => {
    const { startStandin } = (await import(/* @vite-ignore */ client_path)) as typeof import("../../../tools/standin/client");
    NodeWebSocket = createRequire(standin_package)("ws") as NodeSocketClass;
    standin = await startStandin();
    set_service_base_url(standin.url);
    const users = await standin.control.users();
    user_a = users.users.find((u) => u.accountNumber === "10001")!.id;
    user_b = users.users.find((u) => u.accountNumber === "10002")!.id;
    direct = users.conversations.find((c) => c.kind === "direct" && c.memberIds.includes(user_a) && c.memberIds.includes(user_b))!.id;
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });
  beforeEach(async () => {
    vi.stubGlobal("WebSocket", browser_like_socket(NodeWebSocket));
    vi.stubGlobal("window", page);
    vi.stubGlobal("document", doc);
    await standin.control.setClockOffset(0);
    await standin.control.resetCounters();
    notices = [];
    client = new RealtimeClient((n) => notices.push(n));
  });
  afterEach(() => {
    client.stop();
    vi.unstubAllGlobals();
  });

  const count = (type: string) => notices.filter((n) => n.type === type).length;

  it("authenticates and turns a pushed new message into a message notice", async () => {
    await sign_in("10001", "demo-password-1");
    client.start();
    await until(() => count("authenticated") === 1);

    const delivered = await standin.control.push(
      { userId: user_a },
      {
        protocolVersion: 1,
        newMessage: {
          id: "m-live-1",
          conversationId: direct,
          senderUserId: user_b,
          senderDeviceId: "d-b",
          clientMessageId: "k-live-1",
          seq: "9007199254740993",
          acceptedAt: "2026-01-01T08:00:00.000Z",
          payload: { plain: Buffer.from("晚上好").toString("base64") },
        },
      },
    );
    expect(delivered.delivered).toBe(1);
    await until(() => count("message") === 1);
    expect(notices.find((n) => n.type === "message")).toStrictEqual({
      type: "message",
      message: {
        id: "m-live-1", conversationId: direct, senderUserId: user_b, senderDeviceId: "d-b", clientMessageId: "k-live-1",
        acceptedAt: "2026-01-01T08:00:00.000Z", seq: "9007199254740993", quote: null, payloadKind: "PLAIN",
        files: [], file: null, text: "晚上好", encryptedPayload: null,
      },
    });
  });

  it("relays typing both ways with the sender taken from the connection", async () => {
    await sign_in("10002", "demo-password-2");
    const peer = await peer_socket(state.current_access_token()!);
    await sign_in("10001", "demo-password-1");
    client.start();
    await until(() => count("authenticated") === 1);

    // The client names someone else; the service puts in the connection's user.
    client.typing(direct, user_b, true);
    await until(() => peer.received.some((e) => e.body.case === "typing"));
    expect(peer.received.find((e) => e.body.case === "typing")!.body.value).toMatchObject({ conversationId: direct, userId: user_a, active: true });

    peer.socket.send(encode_envelope({ case: "typing", conversationId: direct, userId: "", active: false }));
    await until(() => count("typing") === 1);
    expect(notices.find((n) => n.type === "typing")).toStrictEqual({ type: "typing", conversationId: direct, userId: user_b, active: false });
    peer.socket.close();
  });

  it("a revoked session ends the client with the session it connected with", async () => {
    const session = await sign_in("10001", "demo-password-1");
    const revoked: CustomEvent[] = [];
    const listener = (event: Event) => void revoked.push(event as CustomEvent);
    page.addEventListener("quorvin-session-revoked", listener);
    client.start();
    await until(() => count("authenticated") === 1);

    await standin.control.revoke(session.sessionId);
    await until(() => revoked.length === 1);
    expect(revoked[0]!.detail).toEqual({ sessionId: session.sessionId });
    expect(count("disconnected")).toBe(1);
    // Final: no further attempt, not even on "online".
    page.dispatchEvent(new Event("online"));
    await new Promise((r) => setTimeout(r, 1200));
    expect((await standin.control.counters())["GET /ws"]).toBe(1);
    page.removeEventListener("quorvin-session-revoked", listener);
  });

  it("a client whose token expired is authenticated again after one refresh, the clock left as it is", async () => {
    await sign_in("10001", "demo-password-1");
    const refused = state.current_access_token();
    await standin.control.setClockOffset(16 * 60 * 1000);
    await standin.control.resetCounters();
    client.start();
    await until(() => count("authenticated") === 1, 8000);
    expect(count("disconnected")).toBe(1);
    const counters = await standin.control.counters();
    expect(counters["POST /auth/refresh"]).toBe(1);
    expect(counters["GET /ws"]).toBe(2);
    expect(state.current_access_token()).not.toBe(refused);
  });
});
