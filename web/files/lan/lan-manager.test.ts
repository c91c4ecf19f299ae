// Direct transfers over a pair of in-memory peer connections: the protocol end to end, each side's
// refusals against a scripted other end, the offers a receiver ignores, and the time-outs.
import { randomUUID } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { lan_transfer_holds_update, type LanTransfer } from "../lan-transfers";
import { LanManager, type LanFile, type LanIncomingSignal } from "./lan-manager";
import { FakeChannel, FakeNetwork, type FakePeer } from "./lan-peers.fake";
import type { LanSignal } from "./lan-ports";
import { LAN_CHUNK_SIZE, TEXT, to_hex } from "./lan-rules";
import { MemoryStaging } from "./lan-staging.fake";

interface Device {
  id: string;
  manager: LanManager;
  staging: MemoryStaging;
  /** Signals this device sent. */
  sent: LanSignal[];
  saves: { file: Blob; name: string }[];
  /** Lists the manager published, in order. */
  published: LanTransfer[][];
  /** While false, signals from this device reach nobody. */
  online: boolean;
  record(id?: string): LanTransfer;
}

function device(id: string, net: FakeNetwork): Device {
  const staging = new MemoryStaging();
  const dev: Device = {
    id,
    staging,
    sent: [],
    saves: [],
    published: [],
    online: true,
    manager: null as unknown as LanManager,
    record: (transfer) => {
      const list = dev.manager.list();
      const found = transfer === undefined ? list[list.length - 1] : list.find((r) => r.id === transfer);
      if (!found) throw new Error(`no record on ${id}`);
      return found;
    },
  };
  dev.manager = new LanManager({
    peers: () => net.factory,
    staging: () => staging,
    timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
    now: () => Date.now(),
    uuid: () => randomUUID(),
    publish: (list) => void dev.published.push([...list]),
    save: (file, name) => void dev.saves.push({ file, name }),
  });
  return dev;
}

/** Signals of `from` reach whichever device they name, a microtask later, as the relay would. */
function relay(from: Device, devices: Device[]): void {
  from.manager.set_realtime_client({
    web_rtc_signal: (signal) => {
      from.sent.push(signal);
      const to = devices.find((d) => d.id === signal.targetDeviceId);
      if (to && from.online) queueMicrotask(() => to.manager.handle_signal({ ...signal, senderDeviceId: from.id }));
    },
  });
}

function setup() {
  const net = new FakeNetwork();
  const a = device("device-a", net);
  const b = device("device-b", net);
  relay(a, [a, b]);
  relay(b, [a, b]);
  a.manager.set_visibility(true);
  b.manager.set_visibility(true);
  return { net, a, b };
}

const settle = async () => {
  for (let i = 0; i < 400; i++) await Promise.resolve();
};

function bytes_file(size: number, name = "报告.bin"): { file: LanFile; bytes: Uint8Array } {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i++) bytes[i] = (i * 31 + 7) & 0xff;
  const file: LanFile = {
    name,
    size,
    type: "application/octet-stream",
    slice: (start, end) => ({ arrayBuffer: async () => bytes.slice(start, end).buffer }),
  };
  return { file, bytes };
}

const hex_digest = (bytes: Uint8Array) => to_hex(incremental_blake3().update(bytes).digest());
const texts = (channel: FakeChannel) => channel.sent.filter((m): m is string => typeof m === "string");
const lengths = (channel: FakeChannel) => channel.sent.filter((m): m is ArrayBuffer => typeof m !== "string").map((m) => m.byteLength);
const kinds = (dev: Device) => dev.sent.filter((s) => s.kind !== "presence").map((s) => s.kind);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
});

afterEach(() => {
  vi.useRealTimers();
});

/** A sends to B and B accepts at once. */
async function transfer(size: number) {
  const world = setup();
  const { a, b, net } = world;
  const { file, bytes } = bytes_file(size);
  const id = await a.manager.send_file(file, b.id);
  await settle();
  await b.manager.accept(id);
  await settle();
  const sender = net.peers[0]!.channels[0]!;
  const receiver = net.peers[1]!.channels[0]!;
  return { ...world, id, bytes, sender, receiver };
}

describe("the protocol between two devices", () => {
  it("moves 65,536 bytes as one piece: ack, end, complete, closed, both done, equal digests", async () => {
    const { a, b, id, bytes, sender, receiver } = await transfer(65_536);
    expect(lengths(sender)).toEqual([65_536]);
    expect(texts(sender)).toEqual([JSON.stringify({ type: "end", hash: hex_digest(bytes) }), '{"type":"closed"}']);
    expect(texts(receiver)).toEqual(['{"type":"ack","bytes":65536}', '{"type":"complete"}']);
    expect(a.record(id)).toMatchObject({ status: "已完成", transferred: 65_536, outgoing: true, error: "" });
    expect(b.record(id)).toMatchObject({ status: "已完成", transferred: 65_536, outgoing: false, error: "", unsaved: true });
    const [name, staged] = [...b.staging.files][0]!;
    expect(name).toBe(`${Date.now()}-${id}`);
    expect(hex_digest(staged)).toBe(hex_digest(bytes));
  });

  it("moves 65,537 bytes as two pieces, each acknowledged with the running total", async () => {
    const { a, b, id, sender, receiver } = await transfer(65_537);
    expect(lengths(sender)).toEqual([65_536, 1]);
    expect(texts(receiver).slice(0, 2)).toEqual(['{"type":"ack","bytes":65536}', '{"type":"ack","bytes":65537}']);
    expect([a.record(id).status, b.record(id).status]).toEqual(["已完成", "已完成"]);
  });

  it("publishes every status at once and progress at most every 100 ms", async () => {
    const { a, b } = await transfer(20 * 65_536);
    for (const dev of [a, b]) {
      const statuses = dev.published.map((list) => list[0]?.status);
      expect(statuses.filter((s, i) => s !== statuses[i - 1])).toEqual(["等待接收", "连接中", "传输中", "已完成"]);
      expect(dev.published.length).toBeLessThan(10);
      expect(dev.published.at(-1)).toEqual(dev.manager.list());
    }
  });

  it("offers the received file for saving under the offered name; saving releases the update", async () => {
    const { b, id, bytes } = await transfer(1000);
    const record = b.record(id);
    expect(lan_transfer_holds_update(record)).toBe(true);
    record.save!();
    await settle();
    expect(b.saves.map((s) => s.name)).toEqual(["报告.bin"]);
    vi.useRealTimers();
    expect(new Uint8Array(await b.saves[0]!.file.arrayBuffer())).toEqual(bytes);
    expect(lan_transfer_holds_update(b.record(id))).toBe(false);
  });

  it("removing a received record deletes its staged file", async () => {
    const { b, id } = await transfer(1000);
    await b.manager.remove(id);
    expect(b.manager.list()).toEqual([]);
    expect(b.staging.files.size).toBe(0);
  });
});

/** A real sender and a scripted receiver that answers and then plays the channel by hand. */
async function scripted_receiver(size: number) {
  const net = new FakeNetwork();
  const a = device("device-a", net);
  relay(a, []);
  a.manager.set_visibility(true);
  const { file } = bytes_file(size);
  const id = await a.manager.send_file(file, "device-b");
  await settle();
  const offer = a.sent.find((s) => s.kind === "offer")!;
  const peer = net.factory();
  const received: unknown[] = [];
  let channel: FakeChannel | null = null;
  peer.ondatachannel = ({ channel: c }) => {
    channel = c as FakeChannel;
    channel.onmessage = (event) => received.push(event.data);
  };
  await peer.setRemoteDescription({ type: "offer", sdp: JSON.parse(offer.payload).sdp });
  const answer = await peer.createAnswer();
  await peer.setLocalDescription(answer);
  a.manager.handle_signal(signal("answer", id, JSON.stringify({ sdp: answer.sdp })));
  await settle();
  return { a, id, channel: channel! as FakeChannel, received };
}

function signal(kind: string, transferId: string, payload: string, sender = "device-b"): LanIncomingSignal {
  return { conversationId: "lan-v1", targetDeviceId: "device-a", senderDeviceId: sender, transferId, kind, payload };
}

describe("the sender refuses what a receiver must not say", () => {
  it.each([
    ["an ack that is not the expected total", 65_537, ['{"type":"ack","bytes":100}'], TEXT.badAck],
    ["an ack not above the last", 65_537, ['{"type":"ack","bytes":65536}', '{"type":"ack","bytes":65536}'], TEXT.badAck],
    ["an ack that is not a number", 10, ['{"type":"ack","bytes":"10"}'], TEXT.badAck],
    ["an ack that is not an integer", 10, ['{"type":"ack","bytes":10.5}'], TEXT.badAck],
    ["an ack beyond safe integers", 10, [`{"type":"ack","bytes":${2 ** 53}}`], TEXT.badAck],
    ["other text", 10, ['{"type":"hello"}'], TEXT.badSenderMessage],
    ["text that is no JSON", 10, ["ack"], TEXT.badSenderMessage],
    ["complete before every byte was acknowledged", 10, ['{"type":"complete"}'], TEXT.badSenderMessage],
  ])("%s", async (_name, size, replies, error) => {
    const { a, id, channel } = await scripted_receiver(size);
    for (const reply of replies) channel.send(reply);
    await settle();
    expect(a.record(id)).toMatchObject({ status: "失败", error });
    expect(kinds(a)).toEqual(["offer", "candidate", "cancel"]);
  });

  it("bytes at the sender are refused", async () => {
    const { a, id, channel } = await scripted_receiver(10);
    channel.send(new Uint8Array(4).buffer);
    await settle();
    expect(a.record(id)).toMatchObject({ status: "失败", error: TEXT.badSenderMessage });
  });

  it("sends the next piece only after the last one's acknowledgement", async () => {
    const { a, id, channel, received } = await scripted_receiver(3 * LAN_CHUNK_SIZE);
    expect(received.length).toBe(1);
    channel.send('{"type":"ack","bytes":65536}');
    await settle();
    expect(received.length).toBe(2);
    expect(a.record(id)).toMatchObject({ status: "传输中", transferred: 65_536 });
  });
});

/** A scripted sender that offers a file to a real receiver, which accepts it. */
async function scripted_sender(size: number, options: { hold?: boolean } = {}) {
  const net = new FakeNetwork();
  const b = device("device-b", net);
  relay(b, []);
  b.manager.set_visibility(true);
  const peer = net.factory();
  const channel = peer.createDataChannel("quorvin-lan-v1");
  const received: unknown[] = [];
  channel.onmessage = (event) => received.push(event.data);
  const offer = await peer.createOffer();
  await peer.setLocalDescription(offer);
  const id = randomUUID();
  b.manager.handle_signal({ ...signal("offer", id, JSON.stringify({ sdp: offer.sdp, offer: { name: "a.bin", size, mime: "" } }), "device-a"), targetDeviceId: "device-b" });
  let release = () => {};
  if (options.hold) b.staging.hold = () => new Promise<void>((resolve) => (release = resolve));
  await b.manager.accept(id);
  const answer = b.sent.find((s) => s.kind === "answer")!;
  await peer.setRemoteDescription({ type: "answer", sdp: JSON.parse(answer.payload).sdp });
  await settle();
  return { b, id, channel, received, peer, release: () => release() };
}

const piece = (length: number, fill = 1) => new Uint8Array(length).fill(fill).buffer;

describe("the receiver refuses what a sender must not send", () => {
  it.each([
    ["a piece of 0 bytes", 10, [piece(0)], TEXT.badPiece],
    ["a piece of 65,537 bytes", 200_000, [piece(65_537)], TEXT.badPiece],
    ["a piece past the size", 10, [piece(11)], TEXT.badPiece],
    ["a wrong hash at the end", 4, [piece(4), JSON.stringify({ type: "end", hash: "00".repeat(32) })], TEXT.integrity],
    ["a short total at the end", 8, [piece(4), JSON.stringify({ type: "end", hash: hex_digest(new Uint8Array(4).fill(1)) })], TEXT.integrity],
    ["unknown text", 8, ['{"type":"hello"}'], TEXT.badMessage],
    ["closed before completion", 8, ['{"type":"closed"}'], TEXT.badMessage],
  ])("%s", async (_name, size, messages, error) => {
    const { b, id, channel } = await scripted_sender(size);
    for (const message of messages) {
      channel.send(message);
      await settle();
    }
    expect(b.record(id)).toMatchObject({ status: "失败", error });
    expect(b.sent.at(-1)).toMatchObject({ kind: "cancel", transferId: id, targetDeviceId: "device-a" });
    expect(await b.staging.list()).toEqual([]);
  });

  it("a piece while the last one is being written", async () => {
    const { b, id, channel } = await scripted_sender(20, { hold: true });
    channel.send(piece(4));
    channel.send(piece(4));
    await settle();
    expect(b.record(id)).toMatchObject({ status: "失败", error: TEXT.overlapping });
  });

  it.each([
    ["before completion", false, "失败", TEXT.peerClosed],
    ["after completion", true, "已完成", ""],
  ])("the channel closed %s", async (_name, finish_first, status, error) => {
    const { b, id, channel } = await scripted_sender(4);
    if (finish_first) {
      channel.send(piece(4));
      await settle();
      channel.send(JSON.stringify({ type: "end", hash: hex_digest(new Uint8Array(4).fill(1)) }));
      await settle();
    }
    channel.close();
    await settle();
    expect(b.record(id)).toMatchObject({ status, error });
    expect(b.staging.files.size).toBe(finish_first ? 1 : 0);
  });

  it("a complete file whose sender never says closed ends done after 10 s", async () => {
    const { b, id, channel, received } = await scripted_sender(4);
    channel.send(piece(4));
    await settle();
    channel.send(JSON.stringify({ type: "end", hash: hex_digest(new Uint8Array(4).fill(1)) }));
    await settle();
    expect(received).toEqual(['{"type":"ack","bytes":4}', '{"type":"complete"}']);
    const peer = (b.manager as unknown as { sessions: Map<string, { peer: FakePeer }> }).sessions.get(id)!.peer;
    expect(b.record(id).status).toBe("已完成");
    await vi.advanceTimersByTimeAsync(9_999);
    expect(peer.closed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(peer.closed).toBe(true);
    expect(b.record(id)).toMatchObject({ status: "已完成", error: "" });
  });
});

describe("offers a receiver takes or ignores", () => {
  const offer = (o: Record<string, unknown>, sdp: unknown = "v=0") => JSON.stringify({ sdp, offer: o });
  const good = { name: "a.bin", size: 5, mime: "text/plain" };
  it.each([
    ["a 255-character name", offer({ ...good, name: "文".repeat(255) }), {}, true],
    ["a 256-character name", offer({ ...good, name: "文".repeat(256) }), {}, false],
    ["an empty name", offer({ ...good, name: "" }), {}, false],
    ["a size as text", offer({ ...good, size: "5" }), {}, false],
    ["a size of 0", offer({ ...good, size: 0 }), {}, false],
    ["a size of 2^53", offer({ ...good, size: 2 ** 53 }), {}, false],
    ["no description", JSON.stringify({ offer: good }), {}, false],
    ["no offer", JSON.stringify({ sdp: "v=0" }), {}, false],
    ["a payload that is no JSON", "offer", {}, false],
    ["while not visible", offer(good), { hidden: true }, false],
    ["a transfer id that is no UUID", offer(good), { transferId: "../../etc" }, false],
    ["an upper-case UUID", offer(good), { transferId: "0E0F2C5A-1B2C-4D5E-8F90-0123456789AB" }, false],
    ["another conversation id", offer(good), { conversationId: "lan-v2" }, false],
  ])("%s", (_name, payload, options: { hidden?: boolean; transferId?: string; conversationId?: string }, accepted) => {
    const net = new FakeNetwork();
    const b = device("device-b", net);
    relay(b, []);
    b.manager.set_visibility(!options.hidden);
    b.manager.handle_signal({ ...signal("offer", options.transferId ?? randomUUID(), payload, "device-a"), conversationId: options.conversationId ?? "lan-v1" });
    expect(b.manager.list().length).toBe(accepted ? 1 : 0);
    if (accepted) expect(b.record()).toMatchObject({ status: "等待接收", outgoing: false, size: 5, mime: "text/plain" });
    expect(typeof b.manager.list()[0]?.accept).toBe(accepted ? "function" : "undefined");
  });

  it("a known transfer id is ignored", () => {
    const net = new FakeNetwork();
    const b = device("device-b", net);
    relay(b, []);
    b.manager.set_visibility(true);
    const id = randomUUID();
    const payload = offer(good);
    b.manager.handle_signal(signal("offer", id, payload, "device-a"));
    b.manager.handle_signal(signal("offer", id, offer({ ...good, name: "b.bin" }), "device-a"));
    expect(b.manager.list().map((r) => r.filename)).toEqual(["a.bin"]);
    expect(net.peers.length).toBe(1);
  });

  it("keeps at most 128 candidates that come before the remote description and adds them once it is set", async () => {
    const net = new FakeNetwork();
    const b = device("device-b", net);
    relay(b, []);
    b.manager.set_visibility(true);
    const peer = net.factory();
    peer.createDataChannel("quorvin-lan-v1");
    const description = await peer.createOffer();
    await peer.setLocalDescription(description);
    const id = randomUUID();
    b.manager.handle_signal(signal("offer", id, JSON.stringify({ sdp: description.sdp, offer: good }), "device-a"));
    for (let i = 0; i < 130; i++) {
      b.manager.handle_signal(signal("candidate", id, JSON.stringify({ candidate: `candidate:${i} 1 udp 1 127.0.0.1 ${5000 + i} typ host`, sdpMid: "application0", sdpMLineIndex: 0 }), "device-a"));
    }
    b.manager.handle_signal(signal("candidate", id, "not json", "device-a"));
    const receiving = net.peers[1]!;
    expect(receiving.added).toEqual([]);
    await b.manager.accept(id);
    expect(receiving.added.length).toBe(128);
    expect(receiving.added[0]).toEqual({ candidate: "candidate:0 1 udp 1 127.0.0.1 5000 typ host", sdpMid: "application0", sdpMLineIndex: 0 });
    b.manager.handle_signal(signal("candidate", id, JSON.stringify({ candidate: "candidate:x 1 udp 1 127.0.0.1 6000 typ host" }), "device-a"));
    expect(receiving.added.length).toBe(129);
  });

  it("signals from another device than the transfer's are ignored", async () => {
    const { a, id } = await scripted_receiver(10);
    a.manager.handle_signal(signal("cancel", id, "", "device-c"));
    expect(["连接中", "传输中"]).toContain(a.record(id).status);
  });
});

describe("time-outs and endings", () => {
  it("an offer nobody answers fails after 120 s and says cancel", async () => {
    const { a, b } = setup();
    b.online = false;
    a.online = true;
    relay(a, []);
    const id = await a.manager.send_file(bytes_file(10).file, b.id);
    await vi.advanceTimersByTimeAsync(119_999);
    expect(a.record(id).status).toBe("等待接收");
    await vi.advanceTimersByTimeAsync(1);
    expect(a.record(id)).toMatchObject({ status: "失败", error: TEXT.timeout });
    expect(kinds(a).at(-1)).toBe("cancel");
  });

  it("a sender without an acknowledgement for 60 s fails", async () => {
    const { a, id } = await scripted_receiver(100_000);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(a.record(id).status).toBe("连接中");
    await vi.advanceTimersByTimeAsync(1);
    expect(a.record(id)).toMatchObject({ status: "失败", error: TEXT.timeout });
  });

  it("a receiver whose write hangs for 60 s fails", async () => {
    const { b, id, channel } = await scripted_sender(100_000, { hold: true });
    channel.send(piece(4));
    await vi.advanceTimersByTimeAsync(59_999);
    expect(b.record(id).status).toBe("连接中");
    await vi.advanceTimersByTimeAsync(1);
    expect(b.record(id)).toMatchObject({ status: "失败", error: TEXT.timeout });
  });

  it("a disconnected connection gets 15 s", async () => {
    const { a, b, net } = setup();
    b.staging.hold = () => new Promise<void>(() => {});
    const id = await a.manager.send_file(bytes_file(100_000).file, b.id);
    await settle();
    await b.manager.accept(id);
    await settle();
    net.peers[0]!.set_state("disconnected");
    await vi.advanceTimersByTimeAsync(14_999);
    expect(a.record(id).status).toBe("连接中");
    await vi.advanceTimersByTimeAsync(1);
    expect(a.record(id)).toMatchObject({ status: "失败", error: TEXT.timeout });
  });

  it("a failed connection says there is no direct route", async () => {
    const { a, b, net } = setup();
    net.connects = false;
    const id = await a.manager.send_file(bytes_file(10).file, b.id);
    await settle();
    await b.manager.accept(id);
    await settle();
    net.peers[0]!.set_state("failed");
    expect(a.record(id)).toMatchObject({ status: "失败", error: TEXT.noRoute });
    await settle();
    expect(b.record(id).status).toBe("已取消");
  });

  it("a fifth live transfer is refused", async () => {
    const { a, b } = setup();
    b.online = false;
    for (let i = 0; i < 4; i++) await a.manager.send_file(bytes_file(10).file, "device-c");
    await expect(a.manager.send_file(bytes_file(10).file, "device-c")).rejects.toThrow(TEXT.tooMany);
    expect(a.manager.list().length).toBe(4);
  });

  it.each([
    ["without visibility", (a: Device) => a.manager.set_visibility(false), 10, TEXT.notVisible],
    ["without a real-time client", (a: Device) => a.manager.set_realtime_client(null), 10, TEXT.notVisible],
    ["an empty file", () => {}, 0, TEXT.emptyFile],
  ])("sending %s is refused", async (_name, prepare, size, error) => {
    const { a, b } = setup();
    prepare(a);
    await expect(a.manager.send_file(bytes_file(size).file, b.id)).rejects.toThrow(error);
    expect(a.manager.list()).toEqual([]);
  });

  it("declining an offer makes the sender's record cancelled", async () => {
    const { a, b } = setup();
    const id = await a.manager.send_file(bytes_file(10).file, b.id);
    await settle();
    b.manager.cancel(id);
    await settle();
    expect(b.record(id).status).toBe("已取消");
    expect(a.record(id)).toMatchObject({ status: "已取消", error: "" });
  });

  it("a received reject counts as cancel", async () => {
    const { a, b } = setup();
    const id = await a.manager.send_file(bytes_file(10).file, b.id);
    a.manager.handle_signal(signal("reject", id, "", b.id));
    expect(a.record(id).status).toBe("已取消");
  });

  it("losing the real-time client fails unopened transfers; an open one runs on", async () => {
    const { a, b } = setup();
    let release = () => {};
    b.staging.hold = () => new Promise<void>((resolve) => (release = resolve));
    const open = await a.manager.send_file(bytes_file(100_000).file, b.id);
    await settle();
    await b.manager.accept(open);
    await settle();
    const unopened = await a.manager.send_file(bytes_file(10).file, "device-c");
    a.manager.set_realtime_client(null);
    b.manager.set_realtime_client(null);
    expect(a.record(unopened)).toMatchObject({ status: "失败", error: TEXT.clientLost });
    expect(a.record(open).status).toBe("连接中");
    b.staging.hold = null;
    release();
    await settle();
    expect([a.record(open).status, b.record(open).status]).toEqual(["已完成", "已完成"]);
  });

  it("going offline hides the device and ends only transfers still setting up", async () => {
    const { a, b } = setup();
    b.staging.hold = () => new Promise<void>(() => {});
    const open = await a.manager.send_file(bytes_file(100_000).file, b.id);
    await settle();
    await b.manager.accept(open);
    await settle();
    const unopened = await a.manager.send_file(bytes_file(10).file, "device-c");
    a.manager.set_visibility(false);
    expect(a.sent.filter((s) => s.kind === "presence").at(-1)?.payload).toBe("hidden");
    expect(a.record(unopened).status).toBe("已取消");
    expect(a.record(open).status).toBe("连接中");
  });

  it("a new real-time client hears the stored visibility", () => {
    const { a } = setup();
    const sent: LanSignal[] = [];
    a.manager.set_realtime_client({ web_rtc_signal: (s) => void sent.push(s) });
    expect(sent).toEqual([{ conversationId: "lan-v1", targetDeviceId: "", transferId: "", kind: "presence", payload: "visible" }]);
  });

  it("candidates gathered before the description are sent after it, in order", async () => {
    const { a, b } = setup();
    await a.manager.send_file(bytes_file(10).file, b.id);
    await settle();
    expect(kinds(a)).toEqual(["offer", "candidate"]);
    expect(JSON.parse(a.sent.at(-1)!.payload)).toMatchObject({ candidate: expect.stringMatching(/^candidate:.* 127\.0\.0\.1 /), sdpMid: "application0" });
  });

  it("sign-out ends every transfer and removes the staged files", async () => {
    const { a, b, id } = await transfer(1000);
    const unfinished = await a.manager.send_file(bytes_file(10).file, b.id);
    await settle();
    expect(b.record(unfinished).status).toBe("等待接收");
    expect(b.record(id).unsaved).toBe(true);
    b.manager.reset();
    await settle();
    expect(b.manager.list()).toEqual([]);
    expect(b.staging.files.size).toBe(0);
    expect(b.manager.is_visible).toBe(false);
  });
});

describe("the staging sweep", () => {
  it("removes old stamped entries no transfer uses, keeps the rest", async () => {
    const { b, id } = await transfer(1000);
    const day = 24 * 60 * 60 * 1000;
    const now = Date.now();
    const old_in_use = [...b.staging.files.keys()][0]!;
    vi.setSystemTime(now + day + 1);
    const names = [`${now - 1}-${randomUUID()}`, `${now + day}-${randomUUID()}`, randomUUID(), "garbage"];
    for (const name of names) await (await b.staging.create(name)).close();
    await b.manager.sweep();
    expect((await b.staging.list()).sort()).toEqual([old_in_use, ...names.slice(1)].sort());
    expect(b.record(id).status).toBe("已完成");
  });
});

it("shows its user texts as written", () => {
  expect(TEXT.badAck).toBe("接收进度无效");
  expect(TEXT.badMessage).toBe("文件传输消息无效");
  expect(TEXT.badSenderMessage).toBe("收到无效的传输确认");
  expect(TEXT.clientLost).toBe("连接已断开，请重新发送");
  expect(TEXT.noRoute).toBe("无法直连，不会自动转为服务器中转");
  expect(TEXT.notVisible).toBe("请先开启设备可见并等待连接");
  expect(TEXT.overlapping).toBe("对方发送速度超出接收协议限制");
  expect(TEXT.tooMany).toBe("最多同时进行四个传输任务");
});
