// NativePeerConnection over the fake shell, whose `peer.*` operations pair two connections of
// the page as the shell's twin does: order of messages, the open event, candidates, exceptions.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { install_fake_shell, type FakeShell } from "./native-bridge.fake";
import {
  forget_peer_connection_factory,
  NativePeerConnection,
  peer_connection_factory,
  type DataChannelLike,
  type IceCandidateLike,
} from "./peer-connection";

type Message = ArrayBuffer | { text: string };
const delay = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// Two connections of the page joined by their descriptions ("twin:<id>"); every event comes
// later than the reply that caused it, and a channel's first "open" before its id is known.
function install_twin(shell: FakeShell) {
  let next = 1;
  const channels = new Map<number, { connection: number; label: string; peer?: number }>();
  const queues = new Map<number, Message[]>();
  const emit = (payload: object) => setTimeout(() => shell.emit("peer-event", payload), 0);
  const deliver = (channel: number, message: Message) => {
    const peer = channels.get(channel)?.peer;
    if (peer === undefined) throw "InvalidStateError: the data channel is closed";
    queues.get(peer)!.push(message);
    emit({ id: channels.get(peer)!.connection, kind: "message", channel: peer });
  };
  shell
    .handle("peer.supported", () => true)
    .handle("peer.create", () => ({ id: next++ }))
    .handle("peer.create_data_channel", ({ args }) => {
      const { id, label } = args as { id: number; label: string };
      const channel = next++;
      channels.set(channel, { connection: id, label });
      queues.set(channel, []);
      return { channel };
    })
    .handle("peer.create_offer", ({ args }) => ({ type: "offer", sdp: `twin:${(args as { id: number }).id}` }))
    .handle("peer.create_answer", ({ args }) => ({ type: "answer", sdp: `twin:${(args as { id: number }).id}` }))
    .handle("peer.set_local_description", ({ args }) => {
      const { id } = args as { id: number };
      emit({ id, kind: "icecandidate", candidate: { candidate: "candidate:1 1 UDP 1 127.0.0.1 9 typ host", sdpMid: "0", sdpMLineIndex: 0 } });
      emit({ id, kind: "icecandidate", candidate: null });
      return null;
    })
    .handle("peer.set_remote_description", ({ args }) => {
      const { id, type, sdp } = args as { id: number; type: string; sdp: string };
      if (!sdp.startsWith("twin:")) throw "OperationError: the description names no connection";
      if (type !== "answer") return null;
      const answerer = Number(sdp.slice(5));
      for (const [channel, entry] of channels) {
        if (entry.connection !== id || entry.peer !== undefined) continue;
        const remote = next++;
        channels.set(remote, { connection: answerer, label: entry.label, peer: channel });
        queues.set(remote, []);
        entry.peer = remote;
        emit({ id: answerer, kind: "datachannel", channel: remote, label: entry.label, ordered: true });
        for (const [side, ch] of [[id, channel], [answerer, remote], [answerer, remote]] as const) emit({ id: side, kind: "open", channel: ch });
        emit({ id, kind: "connectionstatechange", state: "connected" });
      }
      return null;
    })
    .handle("peer.add_ice_candidate", () => null)
    .handle("peer.send", ({ bytes, headers }) => {
      deliver(Number(headers.get("x-quorvin-channel")), bytes!.slice().buffer);
      return null;
    })
    .handle("peer.send_text", ({ args }) => {
      const { channel, text } = args as { channel: number; text: string };
      deliver(channel, { text });
      return null;
    })
    // Byte messages take longer to fetch than texts: order must still hold.
    .handle("peer.take", async ({ args }) => {
      const message = queues.get((args as { channel: number }).channel)?.shift() ?? null;
      if (message instanceof ArrayBuffer) await delay(5);
      return message;
    })
    .handle("peer.close_channel", ({ args }) => {
      const { channel } = args as { channel: number };
      const entry = channels.get(channel);
      for (const ch of [channel, entry?.peer]) if (ch !== undefined) emit({ id: channels.get(ch)!.connection, kind: "close", channel: ch });
      return null;
    })
    .handle("peer.close", () => null);
}

let shell: FakeShell;
beforeEach(() => {
  forget_peer_connection_factory();
  shell = install_fake_shell({ handled_only: true });
  install_twin(shell);
});
afterEach(() => {
  forget_peer_connection_factory();
  shell.uninstall();
});

async function connected_pair() {
  const factory = await peer_connection_factory();
  expect(factory).not.toBeNull();
  const a = factory!({ iceServers: [] });
  const b = factory!({ iceServers: [] });
  expect(a).toBeInstanceOf(NativePeerConnection);
  const sender = a.createDataChannel("quorvin-lan-v1", { ordered: true });
  const opened = { a: 0, b: 0 };
  sender.onopen = () => opened.a++;
  const arrived = new Promise<DataChannelLike>((resolve) => {
    b.ondatachannel = ({ channel }) => {
      channel.binaryType = "arraybuffer";
      channel.onopen = () => opened.b++;
      resolve(channel);
    };
  });
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription!.toJSON());
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription!.toJSON());
  const receiver = await arrived;
  await expect.poll(() => receiver.readyState).toBe("open");
  await expect.poll(() => sender.readyState).toBe("open");
  return { a, b, sender, receiver, opened };
}

describe("NativePeerConnection", () => {
  it("delivers bytes and texts in the order sent, and opens each channel once", async () => {
    const { a, sender, receiver, opened } = await connected_pair();
    expect(a.connectionState).toBe("connected");
    const received: (string | number[])[] = [];
    receiver.onmessage = (event) => received.push(typeof event.data === "string" ? event.data : [...new Uint8Array(event.data)]);
    sender.send(new Uint8Array([1, 2, 3]));
    sender.send('{"type":"end","hash":"ab"}');
    sender.send(new Uint8Array([9, 8, 7, 6]).subarray(1, 3));
    sender.send("closed");
    expect(sender.bufferedAmount).toBeGreaterThan(0);
    await expect.poll(() => received.length).toBe(4);
    expect(received).toEqual([[1, 2, 3], '{"type":"end","hash":"ab"}', [8, 7], "closed"]);
    expect(sender.bufferedAmount).toBe(0);
    // The shell said "open" twice for the receiving side, and the sender's came before its id.
    expect(opened).toEqual({ a: 1, b: 1 });

    const closed = new Promise((resolve) => (receiver.onclose = resolve));
    sender.close();
    await closed;
    expect(receiver.readyState).toBe("closed");
    expect(() => receiver.send("x")).toThrowError(expect.objectContaining({ name: "InvalidStateError" }));
  });

  it("hands each local candidate with its JSON form, then one null", async () => {
    const factory = await peer_connection_factory();
    const connection = factory!({ iceServers: [] });
    const seen: (IceCandidateLike | null)[] = [];
    connection.onicecandidate = ({ candidate }) => seen.push(candidate);
    connection.createDataChannel("quorvin-lan-v1");
    await connection.setLocalDescription(await connection.createOffer());
    await expect.poll(() => seen.length).toBe(2);
    expect(seen[0]!.toJSON()).toEqual({ candidate: "candidate:1 1 UDP 1 127.0.0.1 9 typ host", sdpMid: "0", sdpMLineIndex: 0, usernameFragment: null });
    expect(seen[1]).toBeNull();
    await expect(connection.addIceCandidate(null)).resolves.toBeUndefined();
    await expect(connection.addIceCandidate(seen[0]!.toJSON())).resolves.toBeUndefined();
  });

  it("fails as the browser does, with its exception names", async () => {
    const { a, sender } = await connected_pair();
    const cases: [string, () => unknown, string][] = [
      ["text over 64 KiB", () => sender.send("x".repeat(65537)), "TypeError"],
      ["bytes over 256 KiB", () => sender.send(new ArrayBuffer(256 * 1024 + 1)), "TypeError"],
      ["empty bytes", () => sender.send(new ArrayBuffer(0)), "TypeError"],
      ["a blob receiver", () => (sender.binaryType = "blob"), "NotSupportedError"],
      ["an ICE server", () => new NativePeerConnection({ iceServers: [{ urls: "stun:stun.invalid" }] }), "NotSupportedError"],
    ];
    for (const [name, act, error] of cases) expect(act, name).toThrowError(expect.objectContaining({ name: error }));

    const refusals: [string, string][] = [
      ["OperationError: the session description must hold exactly one data channel", "OperationError"],
      ["InvalidStateError: the peer connection is closed", "InvalidStateError"],
      ["TypeError: invalid args `sdp` for command `peer.set_remote_description`: expected a string", "TypeError"],
      ["命令参数不是有效的 JSON", "OperationError"],
    ];
    for (const [text, name] of refusals) {
      shell.handle("peer.set_remote_description", () => {
        throw text;
      });
      const error = await a.setRemoteDescription({ type: "answer", sdp: "v=0" }).catch((thrown: Error) => thrown);
      expect(error, text).toBeInstanceOf(name === "TypeError" ? TypeError : DOMException);
      expect((error as Error).name).toBe(name);
      expect((error as Error).message).toBe(text.includes(": ") ? text.slice(text.indexOf(": ") + 2) : text);
    }

    a.close();
    expect(a.connectionState).toBe("closed");
    expect(sender.readyState).toBe("closed");
    await expect(a.createOffer()).rejects.toMatchObject({ name: "InvalidStateError" });
    expect(() => a.createDataChannel("x")).toThrowError(expect.objectContaining({ name: "InvalidStateError" }));
  });
});

describe("peer_connection_factory", () => {
  it("takes the engine's own, the shell's when supported, or none", async () => {
    expect(await peer_connection_factory()).toBeTypeOf("function");

    forget_peer_connection_factory();
    shell.handle("peer.supported", () => false);
    expect(await peer_connection_factory()).toBeNull();

    forget_peer_connection_factory();
    shell.uninstall();
    expect(await peer_connection_factory()).toBeNull();

    forget_peer_connection_factory();
    class Engine {
      constructor(readonly config: unknown) {}
    }
    (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection = Engine;
    try {
      const factory = await peer_connection_factory();
      expect(factory!({ iceServers: [] })).toBeInstanceOf(Engine);
    } finally {
      delete (globalThis as { RTCPeerConnection?: unknown }).RTCPeerConnection;
    }
    shell = install_fake_shell({ handled_only: true });
  });
});
