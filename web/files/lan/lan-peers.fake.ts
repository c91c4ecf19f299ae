// A pair of in-memory peer connections for tests: descriptions pair the two ends, data channels
// deliver in order and asynchronously (one microtask per message), closing reaches the other end.
import type { LanChannel, LanDescription, LanIceCandidate, LanPeer } from "./lan-ports";

export class FakeChannel implements LanChannel {
  readyState = "connecting";
  binaryType = "blob";
  onopen: ((event?: unknown) => void) | null = null;
  onclose: ((event?: unknown) => void) | null = null;
  onerror: ((event?: unknown) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  /** Everything this end sent, in order. */
  readonly sent: (string | ArrayBuffer)[] = [];
  peer: FakeChannel | null = null;
  private ended = false;

  constructor(readonly label: string) {}

  send(data: string | ArrayBuffer): void {
    if (this.readyState !== "open") throw new DOMException("RTCDataChannel.readyState is not 'open'", "InvalidStateError");
    const copy = typeof data === "string" ? data : data.slice(0);
    this.sent.push(copy);
    const peer = this.peer;
    queueMicrotask(() => {
      if (peer && !peer.ended) peer.onmessage?.({ data: copy });
    });
  }

  close(): void {
    if (this.readyState === "closed") return;
    this.readyState = "closed";
    this.end();
    this.peer?.remote_closed();
  }

  /** The other end closed: this end learns it after the messages already on their way. */
  remote_closed(): void {
    if (this.readyState === "closed") return;
    this.readyState = "closed";
    this.end();
  }

  private end(): void {
    queueMicrotask(() => {
      this.ended = true;
      this.onclose?.();
    });
  }
}

const candidate = (address: string): LanIceCandidate => ({
  toJSON: () => ({ candidate: `candidate:1 1 udp 2122260223 ${address} 50000 typ host`, sdpMid: "application0", sdpMLineIndex: 0 }),
});

export class FakePeer implements LanPeer {
  connectionState = "new";
  localDescription: LanDescription | null = null;
  remoteDescription: LanDescription | null = null;
  onicecandidate: ((event: { candidate: LanIceCandidate | null }) => void) | null = null;
  onconnectionstatechange: ((event?: unknown) => void) | null = null;
  ondatachannel: ((event: { channel: LanChannel }) => void) | null = null;
  readonly channels: FakeChannel[] = [];
  readonly added: RTCIceCandidateInit[] = [];
  closed = false;
  partner: FakePeer | null = null;

  constructor(private readonly net: FakeNetwork) {}

  createDataChannel(label: string): FakeChannel {
    const channel = new FakeChannel(label);
    this.channels.push(channel);
    return channel;
  }

  async createOffer(): Promise<LanDescription> {
    return { type: "offer", sdp: this.net.sdp("offer") };
  }

  async createAnswer(): Promise<LanDescription> {
    if (!this.remoteDescription) throw new DOMException("no remote offer", "InvalidStateError");
    return { type: "answer", sdp: this.net.sdp("answer") };
  }

  async setLocalDescription(description: LanDescription): Promise<void> {
    this.localDescription = description;
    this.net.described.set(description.sdp, this);
    // Gathering: one host candidate, then the end of candidates.
    queueMicrotask(() => {
      this.onicecandidate?.({ candidate: candidate(this.net.address) });
      this.onicecandidate?.({ candidate: null });
    });
  }

  async setRemoteDescription(description: LanDescription): Promise<void> {
    if (this.remoteDescription) throw new DOMException("remote description already set", "InvalidStateError");
    const partner = this.net.described.get(description.sdp);
    if (!partner) throw new DOMException("unknown description", "OperationError");
    this.remoteDescription = description;
    this.partner = partner;
    if (description.type === "answer" && this.net.connects) queueMicrotask(() => this.connect(partner));
  }

  async addIceCandidate(init: RTCIceCandidateInit): Promise<void> {
    this.added.push(init);
  }

  close(): void {
    if (this.closed) return;
    this.closed = true;
    this.connectionState = "closed";
    for (const channel of this.channels) channel.close();
  }

  /** Reports a connection state as the engine would. */
  set_state(state: string): void {
    this.connectionState = state;
    this.onconnectionstatechange?.();
  }

  private connect(answerer: FakePeer): void {
    if (this.closed || answerer.closed) return;
    this.set_state("connected");
    answerer.set_state("connected");
    for (const local of this.channels) {
      const remote = new FakeChannel(local.label);
      answerer.channels.push(remote);
      local.peer = remote;
      remote.peer = local;
      local.readyState = "open";
      remote.readyState = "open";
      local.onopen?.();
      answerer.ondatachannel?.({ channel: remote });
    }
  }
}

export class FakeNetwork {
  readonly peers: FakePeer[] = [];
  readonly described = new Map<string, FakePeer>();
  /** The address of every gathered candidate. */
  address = "127.0.0.1";
  /** False: descriptions pair but no connection comes up. */
  connects = true;
  private count = 0;

  readonly factory = (): FakePeer => {
    const peer = new FakePeer(this);
    this.peers.push(peer);
    return peer;
  };

  sdp(type: string): string {
    this.count += 1;
    return `v=0\r\no=- ${this.count} 0 IN IP4 0.0.0.0\r\ns=${type}\r\n`;
  }
}
