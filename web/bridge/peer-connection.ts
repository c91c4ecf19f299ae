// Peer connections for direct transfers between the user's own devices. WebKitGTK has no
// RTCPeerConnection, so inside the shell the platform makes the connections (GStreamer's
// webrtcbin) and this module gives the page the subset of RTCPeerConnection and RTCDataChannel
// that the transfers use, under the browser's names, over the shell's `peer.*` operations and
// its "peer-event" events. Elsewhere the engine's own RTCPeerConnection is used.

import { has_native_bridge, invoke, listen, type UnlistenFn } from "./native-bridge";

/** The part of RTCDataChannel the transfers use. */
export interface DataChannelLike extends EventTarget {
  readonly label: string;
  readonly ordered: boolean;
  readonly readyState: RTCDataChannelState;
  readonly bufferedAmount: number;
  binaryType: BinaryType;
  onopen: ((event: Event) => void) | null;
  onmessage: ((event: MessageEvent) => void) | null;
  onclose: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  send(data: string | ArrayBuffer | ArrayBufferView): void;
  close(): void;
}

export interface IceCandidateLike {
  readonly candidate: string;
  readonly sdpMid: string | null;
  readonly sdpMLineIndex: number | null;
  toJSON(): RTCIceCandidateInit;
}

export interface DescriptionLike {
  readonly type: RTCSdpType;
  readonly sdp: string;
  toJSON(): RTCSessionDescriptionInit;
}

/** The part of RTCPeerConnection the transfers use. */
export interface PeerConnectionLike extends EventTarget {
  readonly connectionState: RTCPeerConnectionState;
  readonly localDescription: DescriptionLike | null;
  readonly remoteDescription: DescriptionLike | null;
  onicecandidate: ((event: { candidate: IceCandidateLike | null }) => void) | null;
  onconnectionstatechange: ((event: Event) => void) | null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null;
  createDataChannel(label: string, init?: { ordered?: boolean }): DataChannelLike;
  createOffer(): Promise<RTCSessionDescriptionInit>;
  createAnswer(): Promise<RTCSessionDescriptionInit>;
  setLocalDescription(description?: RTCSessionDescriptionInit): Promise<void>;
  setRemoteDescription(description: RTCSessionDescriptionInit): Promise<void>;
  addIceCandidate(candidate?: RTCIceCandidateInit | null): Promise<void>;
  close(): void;
}

export type PeerConnectionFactory = (config: { iceServers: RTCIceServer[] }) => PeerConnectionLike;

const text_limit = 64 * 1024;
const bytes_limit = 256 * 1024;
const error_names = ["InvalidStateError", "OperationError", "InvalidAccessError", "SyntaxError", "NotSupportedError"];

/** The shell's "<Name>: <message>" refusal as the exception the browser would throw. */
export function peer_error(reason: unknown): Error {
  if (reason instanceof Error) return reason;
  const text = typeof reason === "string" ? reason : String(reason);
  const match = /^([A-Za-z]+): ([\s\S]*)$/.exec(text);
  if (match?.[1] === "TypeError") return new TypeError(match[2]);
  if (match && error_names.includes(match[1]!)) return new DOMException(match[2]!, match[1]);
  return new DOMException(text, "OperationError");
}

interface PeerEventPayload {
  id: number;
  kind: string;
  channel?: number;
  label?: string;
  ordered?: boolean;
  state?: RTCPeerConnectionState;
  message?: string;
  candidate?: { candidate: string; sdpMid: string | null; sdpMLineIndex: number | null } | null;
}

// The connections of this document by the shell's id; events for others are dropped.
const connections = new Map<number, NativePeerConnection>();

function route(payload: PeerEventPayload): void {
  connections.get(payload.id)?.handle(payload);
}

function description(type: RTCSdpType, sdp: string): DescriptionLike {
  return { type, sdp, toJSON: () => ({ type, sdp }) };
}

function ice_candidate(init: { candidate: string; sdpMid: string | null; sdpMLineIndex: number | null }): IceCandidateLike {
  const { candidate, sdpMid, sdpMLineIndex } = init;
  return { candidate, sdpMid, sdpMLineIndex, toJSON: () => ({ candidate, sdpMid, sdpMLineIndex, usernameFragment: null }) };
}

function fire(target: EventTarget, handler: ((event: never) => void) | null, event: Event): void {
  if (handler) {
    try {
      handler.call(target, event as never);
    } catch (error) {
      console.error(error);
    }
  }
  target.dispatchEvent(event);
}

function closed_connection(): DOMException {
  return new DOMException("The peer connection is closed", "InvalidStateError");
}

export class NativeDataChannel extends EventTarget implements DataChannelLike {
  readonly label: string;
  readonly ordered: boolean;
  onopen: ((event: Event) => void) | null = null;
  onmessage: ((event: MessageEvent) => void) | null = null;
  onclose: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  #connection: NativePeerConnection;
  #id: number | null = null;
  #state: RTCDataChannelState = "connecting";
  #opened = false;
  #buffered = 0;
  // Events, takes and sends each run in order: a message is taken only after the one before.
  #events: Promise<void> = Promise.resolve();
  #sends: Promise<void> = Promise.resolve();

  constructor(connection: NativePeerConnection, label: string, ordered: boolean) {
    super();
    this.#connection = connection;
    this.label = label;
    this.ordered = ordered;
  }

  get readyState(): RTCDataChannelState {
    return this.#state;
  }
  get bufferedAmount(): number {
    return this.#buffered;
  }
  get binaryType(): BinaryType {
    return "arraybuffer";
  }
  set binaryType(value: BinaryType) {
    if (value !== "arraybuffer") throw new DOMException(`binaryType "${value}" is not supported`, "NotSupportedError");
  }

  /** @internal The shell's id, once known. */
  bind(id: number): void {
    this.#id = id;
  }

  send(data: string | ArrayBuffer | ArrayBufferView): void {
    if (this.#state !== "open") throw new DOMException("The data channel is not open", "InvalidStateError");
    const connection = this.#connection.shell_id;
    const channel = this.#id;
    if (typeof data === "string") {
      const size = new TextEncoder().encode(data).byteLength;
      if (size > text_limit) throw new TypeError("A text message holds at most 64 KiB");
      this.#queue_send(size, () => invoke("peer.send_text", { id: connection, channel, text: data }));
      return;
    }
    const bytes = data instanceof ArrayBuffer
      ? data.slice(0)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength).slice().buffer;
    if (bytes.byteLength === 0) throw new TypeError("A byte message holds at least 1 byte");
    if (bytes.byteLength > bytes_limit) throw new TypeError("A byte message holds at most 256 KiB");
    this.#queue_send(bytes.byteLength, () =>
      invoke("peer.send", bytes, { headers: { "x-quorvin-peer": String(connection), "x-quorvin-channel": String(channel) } }));
  }

  close(): void {
    if (this.#state === "closing" || this.#state === "closed") return;
    this.#state = "closing";
    const id = this.#id;
    if (id === null) return this.#after(() => this.#closed());
    invoke("peer.close_channel", { id: this.#connection.shell_id, channel: id }).catch(() => this.#after(() => this.#closed()));
  }

  /** @internal One "peer-event" of this channel. */
  handle(payload: PeerEventPayload): void {
    switch (payload.kind) {
      case "open":
        return this.#after(() => {
          if (this.#opened || this.#state !== "connecting") return;
          this.#opened = true;
          this.#state = "open";
          fire(this, this.onopen, new Event("open"));
        });
      case "message":
        return this.#after(async () => {
          const message = await invoke<ArrayBuffer | { text: string } | null>("peer.take", {
            id: this.#connection.shell_id,
            channel: this.#id,
          }).catch(() => null);
          if (message === null || this.#state === "closed") return;
          const data = message instanceof ArrayBuffer ? message : message.text;
          fire(this, this.onmessage, new MessageEvent("message", { data }));
        });
      case "error":
        return this.#after(() => this.#failed(new DOMException(payload.message ?? "The data channel failed", "OperationError")));
      case "close":
        return this.#after(() => this.#closed());
    }
  }

  /** @internal The connection closed: no events follow. */
  end(): void {
    this.#state = "closed";
  }

  #after(step: () => void | Promise<void>): void {
    this.#events = this.#events.then(step).catch((error: unknown) => console.error(error));
  }

  #queue_send(size: number, send: () => Promise<unknown>): void {
    this.#buffered += size;
    this.#sends = this.#sends.then(async () => {
      try {
        if (this.#state === "open") await send();
      } catch (error) {
        if (this.#state === "open") this.#after(() => this.#failed(peer_error(error)));
      } finally {
        this.#buffered -= size;
      }
    });
  }

  #failed(error: Error): void {
    if (this.#state === "closed") return;
    const event = new Event("error") as Event & { error: Error };
    Object.defineProperty(event, "error", { value: error });
    fire(this, this.onerror, event);
  }

  #closed(): void {
    if (this.#state === "closed") return;
    this.#state = "closed";
    fire(this, this.onclose, new Event("close"));
  }
}

export class NativePeerConnection extends EventTarget implements PeerConnectionLike {
  onicecandidate: ((event: { candidate: IceCandidateLike | null }) => void) | null = null;
  onconnectionstatechange: ((event: Event) => void) | null = null;
  ondatachannel: ((event: { channel: DataChannelLike }) => void) | null = null;
  #id: number | null = null;
  #ready: Promise<number>;
  #chain: Promise<unknown>;
  #state: RTCPeerConnectionState = "new";
  #closed = false;
  #local: DescriptionLike | null = null;
  #remote: DescriptionLike | null = null;
  #channels = new Map<number, NativeDataChannel>();
  // Events of a channel whose id the shell's reply has not yet brought.
  #early = new Map<number, PeerEventPayload[]>();

  constructor(config: { iceServers?: RTCIceServer[] } = {}) {
    super();
    if ((config.iceServers ?? []).length > 0)
      throw new DOMException("Only direct connections are made here: iceServers must be empty", "NotSupportedError");
    this.#ready = invoke<{ id: number }>("peer.create", { iceServers: [] }).then(
      ({ id }) => {
        this.#id = id;
        if (this.#closed) invoke("peer.close", { id }).catch(() => {});
        else connections.set(id, this);
        return id;
      },
      (error: unknown) => {
        throw peer_error(error);
      },
    );
    this.#ready.catch(() => {});
    this.#chain = this.#ready;
  }

  /** @internal */
  get shell_id(): number | null {
    return this.#id;
  }
  get connectionState(): RTCPeerConnectionState {
    return this.#state;
  }
  get localDescription(): DescriptionLike | null {
    return this.#local;
  }
  get remoteDescription(): DescriptionLike | null {
    return this.#remote;
  }

  createDataChannel(label: string, init: { ordered?: boolean } = {}): DataChannelLike {
    if (this.#closed) throw closed_connection();
    if (new TextEncoder().encode(label).byteLength > 256) throw new TypeError("A label holds at most 256 bytes");
    const channel = new NativeDataChannel(this, label, init.ordered ?? true);
    // In the chain, so an offer made after it describes the channel.
    this.#operation(async (id) => {
      try {
        const { channel: channel_id } = await invoke<{ channel: number }>("peer.create_data_channel", {
          id,
          label,
          ordered: init.ordered ?? true,
        });
        this.#adopt(channel_id, channel);
      } catch (error) {
        channel.handle({ id, kind: "error", message: peer_error(error).message });
        channel.handle({ id, kind: "close" });
      }
    }).catch(() => {});
    return channel;
  }

  createOffer(): Promise<RTCSessionDescriptionInit> {
    return this.#operation((id) => invoke<RTCSessionDescriptionInit>("peer.create_offer", { id }));
  }

  createAnswer(): Promise<RTCSessionDescriptionInit> {
    return this.#operation((id) => invoke<RTCSessionDescriptionInit>("peer.create_answer", { id }));
  }

  async setLocalDescription(given?: RTCSessionDescriptionInit): Promise<void> {
    // Without a description, the one the state calls for, as the browser does.
    const init = given?.sdp ? given : await (this.#remote?.type === "offer" ? this.createAnswer() : this.createOffer());
    const type = init.type ?? (this.#remote?.type === "offer" ? "answer" : "offer");
    const sdp = init.sdp ?? "";
    await this.#operation((id) => invoke("peer.set_local_description", { id, type, sdp }));
    this.#local = description(type, sdp);
  }

  async setRemoteDescription(init: RTCSessionDescriptionInit): Promise<void> {
    if (!init || typeof init.sdp !== "string" || !init.type) throw new TypeError("A description needs its type and sdp");
    const { type, sdp } = init;
    await this.#operation((id) => invoke("peer.set_remote_description", { id, type, sdp }));
    this.#remote = description(type, sdp);
  }

  addIceCandidate(init?: RTCIceCandidateInit | null): Promise<void> {
    return this.#operation(async (id) => {
      if (!init || !init.candidate) return;
      await invoke("peer.add_ice_candidate", {
        id,
        candidate: init.candidate,
        sdpMid: init.sdpMid ?? null,
        sdpMLineIndex: init.sdpMLineIndex ?? null,
      });
    });
  }

  close(): void {
    if (this.#closed) return;
    this.#closed = true;
    this.#state = "closed";
    for (const channel of this.#channels.values()) channel.end();
    this.#channels.clear();
    this.#early.clear();
    if (this.#id !== null) {
      connections.delete(this.#id);
      invoke("peer.close", { id: this.#id }).catch(() => {});
    }
  }

  /** @internal One "peer-event" of this connection. */
  handle(payload: PeerEventPayload): void {
    if (this.#closed) return;
    switch (payload.kind) {
      case "icecandidate": {
        const candidate = payload.candidate ? ice_candidate(payload.candidate) : null;
        const event = Object.assign(new Event("icecandidate"), { candidate });
        fire(this, this.onicecandidate as ((event: never) => void) | null, event);
        return;
      }
      case "connectionstatechange":
        if (!payload.state || payload.state === this.#state) return;
        this.#state = payload.state;
        fire(this, this.onconnectionstatechange, new Event("connectionstatechange"));
        return;
      case "datachannel": {
        if (payload.channel === undefined) return;
        const channel = new NativeDataChannel(this, payload.label ?? "", payload.ordered ?? true);
        this.#adopt(payload.channel, channel);
        const event = Object.assign(new Event("datachannel"), { channel });
        fire(this, this.ondatachannel as ((event: never) => void) | null, event);
        return;
      }
      default: {
        if (payload.channel === undefined) return;
        const channel = this.#channels.get(payload.channel);
        if (channel) return channel.handle(payload);
        const held = this.#early.get(payload.channel) ?? [];
        held.push(payload);
        this.#early.set(payload.channel, held);
      }
    }
  }

  #adopt(channel_id: number, channel: NativeDataChannel): void {
    if (this.#closed) return;
    channel.bind(channel_id);
    this.#channels.set(channel_id, channel);
    const held = this.#early.get(channel_id);
    this.#early.delete(channel_id);
    for (const payload of held ?? []) channel.handle(payload);
  }

  // Operations run one after another, as the browser's operations chain does.
  #operation<T>(run: (id: number) => Promise<T>): Promise<T> {
    const next = this.#chain.then(async () => {
      if (this.#closed || this.#id === null) throw closed_connection();
      try {
        return await run(this.#id);
      } catch (error) {
        throw peer_error(error);
      }
    });
    this.#chain = next.catch(() => {});
    return next;
  }
}

let listening: Promise<UnlistenFn> | null = null;
let decided: Promise<PeerConnectionFactory | null> | null = null;

async function decide(): Promise<PeerConnectionFactory | null> {
  const engine = (globalThis as { RTCPeerConnection?: new (config: RTCConfiguration) => RTCPeerConnection }).RTCPeerConnection;
  if (typeof engine === "function") return (config) => new engine(config) as unknown as PeerConnectionLike;
  if (!has_native_bridge()) return null;
  try {
    if ((await invoke<boolean>("peer.supported")) !== true) return null;
    listening ??= listen<PeerEventPayload>("peer-event", (event) => route(event.payload));
    await listening;
  } catch {
    listening = null;
    return null;
  }
  return (config) => new NativePeerConnection(config);
}

/**
 * The page's way to make peer connections: the engine's RTCPeerConnection where it has one, the
 * shell's when its platform supports them, else null (the transfer panel then says it cannot).
 */
export function peer_connection_factory(): Promise<PeerConnectionFactory | null> {
  decided ??= decide();
  return decided;
}

/** Tests: decide again at the next call (another fake shell, another engine). */
export function forget_peer_connection_factory(): void {
  decided = null;
  void listening?.then((unlisten) => unlisten(), () => {});
  listening = null;
  connections.clear();
}
