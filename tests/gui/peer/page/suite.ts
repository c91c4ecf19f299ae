// Two peer connections of one page, made by the shell on GStreamer's webrtcbin over 127.0.0.1,
// driven through NativePeerConnection as the direct transfers drive them; each checks the
// certificate the other presents against the other's description.
import { check, rejection, run_suite, type Case } from "../../page-suite";
import { peer_connection_factory, type DataChannelLike, type PeerConnectionLike } from "../../../../web/bridge/peer-connection";

const piece = 64 * 1024;

function until<T>(what: string, get: () => T | undefined | null | false, limit_ms = 30_000): Promise<T> {
  return new Promise((resolve, reject) => {
    const started = performance.now();
    const poll = () => {
      const value = get();
      if (value) return resolve(value);
      if (performance.now() - started > limit_ms) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 10);
    };
    poll();
  });
}

async function connect(a: PeerConnectionLike, b: PeerConnectionLike) {
  const candidates: string[] = [];
  for (const [from, to] of [[a, b], [b, a]] as const) {
    from.onicecandidate = ({ candidate }) => {
      if (!candidate) return;
      candidates.push(candidate.candidate);
      void to.addIceCandidate(candidate.toJSON());
    };
  }
  const sender = a.createDataChannel("quorvin-lan-v1", { ordered: true });
  sender.binaryType = "arraybuffer";
  let opened = 0;
  sender.onopen = () => opened++;
  let receiver: DataChannelLike | null = null;
  b.ondatachannel = ({ channel }) => {
    channel.binaryType = "arraybuffer";
    receiver = channel;
  };
  await a.setLocalDescription(await a.createOffer());
  await b.setRemoteDescription(a.localDescription!.toJSON());
  await b.setLocalDescription(await b.createAnswer());
  await a.setRemoteDescription(b.localDescription!.toJSON());
  await until("the sender's channel to open", () => sender.readyState === "open");
  const arrived = await until("the receiver's channel", () => receiver?.readyState === "open" && receiver);
  check(opened === 1, `onopen ran ${opened} times`);
  return { sender, receiver: arrived, candidates };
}

type Sdp = (sdp: string) => string;

// The first byte of the sha-256 fingerprint changed: no certificate of the other side has it.
const wrong_fingerprint: Sdp = (sdp) =>
  sdp.replace(/(a=fingerprint:sha-256 )([0-9A-Fa-f]{2})/, (_, head: string, byte: string) => head + (byte === "00" ? "01" : "00"));

// What a page hears of one connection.
function heard(peer: PeerConnectionLike) {
  const log = { states: [] as string[], channels: 0, opens: 0, messages: 0 };
  peer.onconnectionstatechange = () => log.states.push(peer.connectionState);
  peer.ondatachannel = ({ channel }) => {
    log.channels++;
    channel.onopen = () => log.opens++;
    channel.onmessage = () => log.messages++;
  };
  return log;
}

// A offers, B answers, each description passing through `to_b` or `to_a` on its way.
async function negotiate(a: PeerConnectionLike, b: PeerConnectionLike, to_b: Sdp, to_a: Sdp) {
  for (const [from, to] of [[a, b], [b, a]] as const)
    from.onicecandidate = ({ candidate }) => void (candidate && to.addIceCandidate(candidate.toJSON()));
  const offer = await a.createOffer();
  await a.setLocalDescription(offer);
  await b.setRemoteDescription({ type: "offer", sdp: to_b(offer.sdp!) });
  const answer = await b.createAnswer();
  await b.setLocalDescription(answer);
  await a.setRemoteDescription({ type: "answer", sdp: to_a(answer.sdp!) });
}

const cases: Case[] = [
  ["moves 64 KiB pieces and texts in order both ways over loopback", async () => {
    const factory = await peer_connection_factory();
    check(factory, "no peer connections in the shell");
    const a = factory({ iceServers: [] });
    const b = factory({ iceServers: [] });
    const { sender, receiver, candidates } = await connect(a, b);
    check(candidates.length > 0 && candidates.every((line) => line.includes(" 127.0.0.1 ")), `candidates: ${candidates.join(" | ")}`);
    for (const [from, to] of [[sender, receiver], [receiver, sender]] as const) {
      const got: (string | number)[] = [];
      to.onmessage = (event) => got.push(typeof event.data === "string" ? event.data : new Uint8Array(event.data)[0]! + event.data.byteLength * 1000);
      for (let n = 0; n < 8; n++) {
        from.send(new Uint8Array(piece).fill(n));
        if (n % 2 === 1) from.send(`{"type":"ack","bytes":${(n + 1) * piece}}`);
      }
      await until("16 messages", () => got.length === 12);
      const expected = [0, 1, "{\"type\":\"ack\",\"bytes\":131072}", 2, 3, "{\"type\":\"ack\",\"bytes\":262144}",
        4, 5, "{\"type\":\"ack\",\"bytes\":393216}", 6, 7, "{\"type\":\"ack\",\"bytes\":524288}"]
        .map((item) => (typeof item === "number" ? item + piece * 1000 : item));
      check(JSON.stringify(got) === JSON.stringify(expected), `received ${JSON.stringify(got)}`);
    }
    check(a.connectionState === "connected", `state ${a.connectionState}`);
    let closes = 0;
    receiver.onclose = () => closes++;
    sender.close();
    await until(`the receiver's close (sender ${sender.readyState}, receiver ${receiver.readyState})`, () => closes === 1, 10_000);
    a.close();
    b.close();
  }],
  ["refuses a remote description that is not one data channel", async () => {
    const factory = (await peer_connection_factory())!;
    const a = factory({ iceServers: [] });
    const b = factory({ iceServers: [] });
    a.createDataChannel("quorvin-lan-v1");
    const offer = await a.createOffer();
    const audio = offer.sdp!.replace("m=application 9 UDP/DTLS/SCTP webrtc-datachannel", "m=audio 9 UDP/TLS/RTP/SAVPF 111");
    for (const sdp of [audio, "garbage"]) {
      const error = await rejection(b.setRemoteDescription({ type: "offer", sdp }));
      check(error instanceof DOMException && error.name === "OperationError", `refused with ${String(error)}`);
    }
    await b.setRemoteDescription(offer);
    a.close();
    b.close();
  }],
  ["fails a connection whose other side's certificate is not its description's, before any open or message", async () => {
    const factory = (await peer_connection_factory())!;
    const same: Sdp = (sdp) => sdp;
    for (const [name, to_b, to_a, checked_by] of [
      ["the offer B takes", wrong_fingerprint, same, "b"],
      ["the answer A takes", same, wrong_fingerprint, "a"],
    ] as const) {
      const a = factory({ iceServers: [] });
      const b = factory({ iceServers: [] });
      const a_heard = heard(a);
      const b_heard = heard(b);
      const sender = a.createDataChannel("quorvin-lan-v1", { ordered: true });
      sender.binaryType = "arraybuffer";
      // When B is the one that refuses, A's channel may open: it sends at once, and none of it
      // may reach B's page.
      sender.onopen = () => {
        a_heard.opens++;
        if (checked_by === "b") sender.send(new Uint8Array(piece).fill(1));
      };
      sender.onmessage = () => a_heard.messages++;
      await negotiate(a, b, to_b, to_a);
      const [failing, log] = checked_by === "a" ? [a, a_heard] : [b, b_heard];
      await until(`${name}: "failed" (states ${JSON.stringify(log.states)})`, () => failing.connectionState === "failed");
      check(!log.states.includes("connected"), `${name}: states ${JSON.stringify(log.states)}`);
      check(log.channels === 0 && log.opens === 0 && log.messages === 0, `${name}: heard ${JSON.stringify(log)}`);
      if (checked_by === "a") check(sender.readyState !== "open", `${name}: the sender's channel is ${sender.readyState}`);
      a.close();
      b.close();
    }
  }],
  ["refuses a description whose fingerprint uses a hash other than SHA-2", async () => {
    const factory = (await peer_connection_factory())!;
    const a = factory({ iceServers: [] });
    const b = factory({ iceServers: [] });
    a.createDataChannel("quorvin-lan-v1");
    const offer = await a.createOffer();
    const sha1 = offer.sdp!.replace(/a=fingerprint:[^\r\n]*/, "a=fingerprint:sha-1 4A:AD:B9:B1:3F:82:18:3B:54:02:12:DF:3E:5D:49:6B:19:E5:7C:AB");
    const error = await rejection(b.setRemoteDescription({ type: "offer", sdp: sha1 }));
    check(error instanceof DOMException && error.name === "OperationError" && /hash is not supported/.test(error.message), `refused with ${String(error)}`);
    a.close();
    b.close();
  }],
];

run_suite(cases);
