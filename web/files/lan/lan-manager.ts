// Direct transfers between the user's own devices: the sessions (one peer connection and one data
// channel each), the signals over the real-time channel, the data-channel protocol with its
// acknowledgements and digest, the time-outs, and the records the panel shows.
import { incremental_blake3, type Blake3Hasher } from "../../service/keys/incremental-blake3";
import type { LanTransfer } from "../lan-transfers";
import type { LanChannel, LanPeer, LanPeerFactory, LanSignalClient, LanStagedWriter, LanStaging, LanTimers } from "./lan-ports";
import {
  ack_valid,
  CLOSING_TIMEOUT_MS,
  DISCONNECTED_TIMEOUT_MS,
  failure_text,
  IDLE_TIMEOUT_MS,
  is_positive_size,
  is_transfer_id,
  LAN_CHANNEL_LABEL,
  LAN_CHUNK_SIZE,
  LAN_CONVERSATION_ID,
  MAX_EARLY_CANDIDATES,
  MAX_LIVE_SESSIONS,
  parse_answer_payload,
  parse_candidate_payload,
  parse_channel_text,
  parse_offer_payload,
  piece_valid,
  stale_staging_entries,
  staging_name,
  START_TIMEOUT_MS,
  STATUS,
  TEXT,
  to_hex,
  type LanOffer,
  type LanStatus,
} from "./lan-rules";

/** A received "webrtc" notice. */
export interface LanIncomingSignal {
  conversationId: string;
  targetDeviceId: string;
  senderDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export interface LanManagerDeps {
  /** The peer-connection factory, or null where the page has none. */
  peers: () => LanPeerFactory | null;
  /** The staging directory, or null without an origin-private file system. */
  staging: () => LanStaging | null;
  timers: LanTimers;
  /** Milliseconds since the epoch (staging names) and for speeds. */
  now: () => number;
  uuid: () => string;
  publish: (list: readonly LanTransfer[]) => void;
  /** Offers a staged file for saving under its name (a download link). */
  save: (file: Blob, name: string) => void;
  log?: (message: string, error: unknown) => void;
}

/** The file being sent: a page `File`, or anything that reads slices the same way. */
export interface LanFile {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

interface Session {
  id: string;
  device: string;
  outgoing: boolean;
  offer: LanOffer;
  peer: LanPeer;
  remoteSdp: string;
  /** The remote description is set: candidates go straight to the connection. */
  hasRemote: boolean;
  /** The sender took an answer (later ones are ignored). */
  answered: boolean;
  early: RTCIceCandidateInit[];
  local: RTCIceCandidateInit[];
  descriptionSent: boolean;
  /** Bytes received and written (receiver) or acknowledged (sender). */
  bytes: number;
  writing: boolean;
  hasher: Blake3Hasher;
  /** When the data channel opened; null until then. */
  openedAt: number | null;
  timer: unknown;
  channel: LanChannel | null;
  entry: string | null;
  writer: LanStagedWriter | null;
  /** The sender's expected acknowledgement (offset + length of the last piece). */
  expected: number | null;
  waiter: (() => void) | null;
  complete: boolean;
  file: LanFile | null;
}

/** How often progress alone is published: a render per 64 KiB piece would slow the transfer. */
export const PROGRESS_PUBLISH_MS = 100;

const bytes_of = (data: unknown): Uint8Array | null => {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new Uint8Array(data as ArrayBuffer);
  return null;
};

export class LanManager {
  private readonly records = new Map<string, LanTransfer>();
  private readonly sessions = new Map<string, Session>();
  /** Transfer id → staging entry name. */
  private readonly entries = new Map<string, string>();
  private client: LanSignalClient | null = null;
  private visible = false;
  private publish_timer: unknown = null;

  constructor(private readonly deps: LanManagerDeps) {}

  get is_visible(): boolean {
    return this.visible;
  }

  list(): LanTransfer[] {
    return [...this.records.values()];
  }

  // ---- the chat core's side ----------------------------------------------------------------

  set_realtime_client(client: LanSignalClient | null): void {
    this.client = client;
    if (client) {
      this.presence();
      return;
    }
    // An open channel needs no signalling: only transfers still setting up depend on the client.
    for (const session of [...this.sessions.values()]) {
      if (session.complete) this.finish(session, STATUS.done);
      else if (session.openedAt === null) this.fail(session, TEXT.clientLost);
    }
  }

  set_visibility(visible: boolean): void {
    this.visible = visible;
    this.presence();
    if (visible) return;
    // Hiding ends what still needs the other device to find us; open channels run on.
    for (const session of [...this.sessions.values()]) {
      if (session.openedAt === null) this.cancel_session(session);
    }
  }

  reset(): void {
    for (const session of [...this.sessions.values()]) this.finish(session, STATUS.cancelled);
    const staging = this.deps.staging();
    for (const name of this.entries.values()) void staging?.remove(name).catch(() => {});
    this.entries.clear();
    this.records.clear();
    this.client = null;
    this.visible = false;
    this.publish();
  }

  handle_signal(signal: LanIncomingSignal): void {
    if (signal.conversationId !== LAN_CONVERSATION_ID || signal.kind === "presence") return;
    if (!is_transfer_id(signal.transferId) || signal.senderDeviceId === "") return;
    if (signal.kind === "offer") {
      this.receive_offer(signal);
      return;
    }
    const session = this.sessions.get(signal.transferId);
    if (!session || session.device !== signal.senderDeviceId) return;
    switch (signal.kind) {
      case "cancel":
      case "reject":
        this.finish(session, session.complete ? STATUS.done : STATUS.cancelled);
        return;
      case "answer":
        if (session.outgoing && !session.answered) void this.receive_answer(session, signal.payload);
        return;
      case "candidate": {
        const candidate = parse_candidate_payload(signal.payload);
        if (!candidate) return;
        if (session.hasRemote) this.add_candidate(session, candidate);
        else if (session.early.length < MAX_EARLY_CANDIDATES) session.early.push(candidate);
        return;
      }
    }
  }

  // ---- the panel's side ----------------------------------------------------------------------

  async send_file(file: LanFile, device: string): Promise<string> {
    if (!this.visible || !this.client) throw new Error(TEXT.notVisible);
    if (!is_positive_size(file.size)) throw new Error(TEXT.emptyFile);
    const id = this.deps.uuid();
    const offer = { name: file.name, size: file.size, mime: file.type || "application/octet-stream" };
    const session = this.create_session(id, device, offer, true);
    session.file = file;
    let channel: LanChannel;
    try {
      channel = session.peer.createDataChannel(LAN_CHANNEL_LABEL, { ordered: true });
    } catch (error) {
      this.fail(session, error);
      return id;
    }
    this.bind_channel(session, channel);
    channel.onopen = () => {
      if (!this.live(session) || session.openedAt !== null) return;
      void this.run_sender(session);
    };
    try {
      const description = await session.peer.createOffer();
      if (!this.live(session)) return id;
      await session.peer.setLocalDescription(description);
      if (!this.live(session)) return id;
      const sdp = session.peer.localDescription?.sdp ?? description.sdp;
      this.signal(session, "offer", JSON.stringify({ sdp, offer }));
      this.flush_local(session);
    } catch (error) {
      this.fail(session, error);
    }
    return id;
  }

  async accept(id: string): Promise<void> {
    const session = this.sessions.get(id);
    const record = this.records.get(id);
    if (!session || session.outgoing || !record?.accept) return;
    this.update(id, { status: STATUS.connecting, accept: undefined });
    this.restart_timer(session);
    try {
      const staging = this.deps.staging();
      if (!staging) throw new Error(TEXT.noStorage);
      const estimate = await staging.estimate();
      if (!this.live(session)) return;
      if (estimate && estimate.quota - estimate.usage < session.offer.size * 1.05) throw new Error(TEXT.noSpace);
      const name = staging_name(this.deps.now(), id);
      this.entries.set(id, name);
      const writer = await staging.create(name);
      if (!this.live(session)) {
        await writer.abort().catch(() => {});
        await staging.remove(name).catch(() => {});
        return;
      }
      session.entry = name;
      session.writer = writer;
      await session.peer.setRemoteDescription({ type: "offer", sdp: session.remoteSdp });
      if (!this.live(session)) return;
      session.hasRemote = true;
      this.add_early(session);
      const answer = await session.peer.createAnswer();
      if (!this.live(session)) return;
      await session.peer.setLocalDescription(answer);
      if (!this.live(session)) return;
      this.signal(session, "answer", JSON.stringify({ sdp: session.peer.localDescription?.sdp ?? answer.sdp }));
      this.flush_local(session);
    } catch (error) {
      if (this.live(session)) this.fail(session, error);
    }
  }

  cancel(id: string): void {
    const session = this.sessions.get(id);
    if (session) this.cancel_session(session);
  }

  async remove(id: string): Promise<void> {
    this.cancel(id);
    const name = this.entries.get(id);
    this.entries.delete(id);
    if (name !== undefined) await this.deps.staging()?.remove(name).catch(() => {});
    if (this.records.delete(id)) this.publish();
  }

  /** Removes staged files stamped more than a day ago that no transfer uses. */
  async sweep(): Promise<void> {
    const staging = this.deps.staging();
    if (!staging) return;
    const names = await staging.list();
    const stale = stale_staging_entries(names, new Set(this.entries.values()), this.deps.now());
    for (const name of stale) await staging.remove(name).catch(() => {});
  }

  // ---- sessions ------------------------------------------------------------------------------

  private live(session: Session): boolean {
    return this.sessions.get(session.id) === session;
  }

  private create_session(id: string, device: string, offer: LanOffer, outgoing: boolean): Session {
    if (this.sessions.size >= MAX_LIVE_SESSIONS) throw new Error(TEXT.tooMany);
    const factory = this.deps.peers();
    if (!factory) throw new Error(TEXT.noStorage);
    const peer = factory({ iceServers: [] });
    const session: Session = {
      id,
      device,
      outgoing,
      offer,
      peer,
      remoteSdp: "",
      hasRemote: false,
      answered: false,
      early: [],
      local: [],
      descriptionSent: false,
      bytes: 0,
      writing: false,
      hasher: incremental_blake3(),
      openedAt: null,
      timer: null,
      channel: null,
      entry: null,
      writer: null,
      expected: null,
      waiter: null,
      complete: false,
      file: null,
    };
    this.sessions.set(id, session);
    this.records.set(id, {
      id,
      deviceId: device,
      filename: offer.name,
      mime: offer.mime,
      size: offer.size,
      transferred: 0,
      speed: 0,
      outgoing,
      status: STATUS.waiting,
      error: "",
    });
    peer.onicecandidate = (event) => {
      if (!this.live(session) || !event.candidate) return;
      const candidate = event.candidate.toJSON();
      if (session.descriptionSent) this.signal(session, "candidate", JSON.stringify(candidate));
      else session.local.push(candidate);
    };
    peer.onconnectionstatechange = () => {
      if (!this.live(session)) return;
      if (peer.connectionState === "failed") this.fail(session, TEXT.noRoute);
      else if (peer.connectionState === "disconnected") this.restart_timer(session, DISCONNECTED_TIMEOUT_MS);
    };
    this.restart_timer(session, START_TIMEOUT_MS);
    this.publish();
    return session;
  }

  private receive_offer(signal: LanIncomingSignal): void {
    if (!this.visible || this.records.has(signal.transferId)) return;
    const parsed = parse_offer_payload(signal.payload);
    if (!parsed) return;
    let session: Session;
    try {
      session = this.create_session(signal.transferId, signal.senderDeviceId, parsed.offer, false);
    } catch (error) {
      // No session to carry it: the sender hears "cancel" and the refusal shows here.
      this.client?.webRtcSignal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: signal.senderDeviceId, transferId: signal.transferId, kind: "cancel", payload: "" });
      this.records.set(signal.transferId, {
        id: signal.transferId,
        deviceId: signal.senderDeviceId,
        filename: parsed.offer.name,
        mime: parsed.offer.mime,
        size: parsed.offer.size,
        transferred: 0,
        speed: 0,
        outgoing: false,
        status: STATUS.failed,
        error: failure_text(error),
      });
      this.publish();
      return;
    }
    session.remoteSdp = parsed.sdp;
    session.peer.ondatachannel = (event) => {
      if (!this.live(session) || session.channel) {
        event.channel.close();
        return;
      }
      this.bind_channel(session, event.channel);
      const opened = () => {
        if (this.live(session) && session.openedAt === null) session.openedAt = this.deps.now();
      };
      event.channel.onopen = opened;
      // A channel handed over already open reports no "open".
      if (event.channel.readyState === "open") opened();
    };
    this.update(session.id, { accept: () => void this.accept(session.id) });
  }

  private async receive_answer(session: Session, payload: string): Promise<void> {
    const sdp = parse_answer_payload(payload);
    if (sdp === null) {
      this.fail(session, TEXT.generic);
      return;
    }
    session.answered = true;
    this.update(session.id, { status: STATUS.connecting });
    this.restart_timer(session);
    try {
      await session.peer.setRemoteDescription({ type: "answer", sdp });
      if (!this.live(session)) return;
      // Candidates that came meanwhile were kept; from now on they are added as they come.
      session.hasRemote = true;
      this.add_early(session);
    } catch (error) {
      if (this.live(session)) this.fail(session, error);
    }
  }

  private bind_channel(session: Session, channel: LanChannel): void {
    session.channel = channel;
    channel.binaryType = "arraybuffer";
    channel.onerror = () => {
      if (this.live(session)) this.fail(session, TEXT.channelError);
    };
    channel.onclose = () => {
      if (!this.live(session)) return;
      if (session.complete) this.finish(session, STATUS.done);
      else this.fail(session, TEXT.peerClosed);
    };
    channel.onmessage = (event) => {
      if (!this.live(session)) return;
      if (session.outgoing) this.sender_message(session, event.data);
      else this.receiver_message(session, event.data);
    };
  }

  // ---- sending -------------------------------------------------------------------------------

  private async run_sender(session: Session): Promise<void> {
    session.openedAt = this.deps.now();
    this.restart_timer(session);
    const file = session.file!;
    const channel = session.channel!;
    const size = session.offer.size;
    // The next piece is read and hashed while the last one waits for its acknowledgement; still
    // only one piece is ever unacknowledged on the channel.
    const read = (offset: number): Promise<Uint8Array> => {
      const end = Math.min(offset + LAN_CHUNK_SIZE, size);
      const piece = file
        .slice(offset, end)
        .arrayBuffer()
        .then((buffer) => {
          if (buffer.byteLength !== end - offset) throw new Error(TEXT.generic);
          const bytes = new Uint8Array(buffer);
          session.hasher.update(bytes);
          return bytes;
        });
      piece.catch(() => {});
      return piece;
    };
    try {
      let next = read(0);
      for (let offset = 0; offset < size; offset += LAN_CHUNK_SIZE) {
        const piece = await next;
        if (!this.live(session)) return;
        const end = offset + piece.byteLength;
        session.expected = end;
        const acknowledged = new Promise<void>((resolve) => (session.waiter = resolve));
        channel.send(piece.buffer as ArrayBuffer);
        if (end < size) next = read(end);
        await acknowledged;
      }
      if (!this.live(session)) return;
      channel.send(JSON.stringify({ type: "end", hash: to_hex(session.hasher.digest()) }));
    } catch (error) {
      if (this.live(session)) this.fail(session, error);
    }
  }

  private sender_message(session: Session, data: unknown): void {
    const message = typeof data === "string" ? parse_channel_text(data) : { type: "other" as const };
    if (message.type === "ack") {
      if (!ack_valid(message.bytes, session.expected, session.bytes)) {
        this.fail(session, TEXT.badAck);
        return;
      }
      session.bytes = message.bytes;
      this.progress(session);
      const waiter = session.waiter;
      session.waiter = null;
      waiter?.();
      return;
    }
    if (message.type === "complete" && session.bytes === session.offer.size) {
      session.complete = true;
      try {
        session.channel?.send(JSON.stringify({ type: "closed" }));
      } catch {
        // The receiver ends on its own once it has verified the file.
      }
      this.finish(session, STATUS.done);
      return;
    }
    this.fail(session, TEXT.badSenderMessage);
  }

  // ---- receiving -----------------------------------------------------------------------------

  private receiver_message(session: Session, data: unknown): void {
    // One message at a time: the sender waits for each acknowledgement.
    if (session.writing) {
      this.fail(session, TEXT.overlapping);
      return;
    }
    if (typeof data === "string") {
      void this.receiver_text(session, data);
      return;
    }
    const bytes = bytes_of(data);
    if (!bytes) {
      this.fail(session, TEXT.badMessage);
      return;
    }
    void this.receive_piece(session, bytes);
  }

  private async receive_piece(session: Session, bytes: Uint8Array): Promise<void> {
    if (!session.writer || session.complete || !piece_valid(bytes.byteLength, session.bytes, session.offer.size)) {
      this.fail(session, TEXT.badPiece);
      return;
    }
    session.writing = true;
    try {
      await session.writer.write(bytes);
    } catch (error) {
      session.writing = false;
      if (this.live(session)) this.fail(session, error);
      return;
    }
    session.writing = false;
    if (!this.live(session)) return;
    session.bytes += bytes.byteLength;
    this.send_text(session, { type: "ack", bytes: session.bytes });
    // Hashed while the next piece is on its way: the digest is compared only at "end".
    session.hasher.update(bytes);
    this.progress(session);
  }

  private async receiver_text(session: Session, text: string): Promise<void> {
    const message = parse_channel_text(text);
    if (message.type === "closed" && session.complete) {
      this.finish(session, STATUS.done);
      return;
    }
    if (message.type !== "end" || session.complete) {
      this.fail(session, TEXT.badMessage);
      return;
    }
    if (session.bytes !== session.offer.size || typeof message.hash !== "string" || message.hash !== to_hex(session.hasher.digest())) {
      this.fail(session, TEXT.integrity);
      return;
    }
    session.writing = true;
    try {
      await session.writer!.close();
    } catch (error) {
      session.writing = false;
      if (this.live(session)) this.fail(session, error);
      return;
    }
    session.writing = false;
    if (!this.live(session)) return;
    session.complete = true;
    const name = session.entry!;
    this.update(session.id, { status: STATUS.done, speed: 0, unsaved: true, save: () => void this.save(session.id, name, session.offer.name) });
    this.send_text(session, { type: "complete" });
    this.restart_timer(session, CLOSING_TIMEOUT_MS);
  }

  private async save(id: string, entry: string, filename: string): Promise<void> {
    const staging = this.deps.staging();
    if (!staging || this.entries.get(id) !== entry) return;
    try {
      const file = await staging.file(entry);
      this.deps.save(file, filename);
      if (this.records.has(id)) this.update(id, { unsaved: false });
    } catch (error) {
      this.deps.log?.("无法读取已接收的文件", error);
    }
  }

  private send_text(session: Session, message: object): void {
    try {
      session.channel?.send(JSON.stringify(message));
    } catch (error) {
      this.fail(session, error);
    }
  }

  // ---- progress, time-outs and endings -------------------------------------------------------

  private progress(session: Session): void {
    const seconds = Math.max(0.001, (this.deps.now() - (session.openedAt ?? this.deps.now())) / 1000);
    const moving = this.records.get(session.id)?.status === STATUS.moving;
    // A piece's progress reaches the readers at most every PROGRESS_PUBLISH_MS; a status at once.
    this.update(session.id, { transferred: session.bytes, status: STATUS.moving, speed: session.bytes / seconds }, moving);
    this.restart_timer(session);
  }

  private restart_timer(session: Session, ms = IDLE_TIMEOUT_MS): void {
    if (session.timer !== null) this.deps.timers.clearTimeout(session.timer);
    session.timer = this.deps.timers.setTimeout(() => {
      session.timer = null;
      if (!this.live(session)) return;
      if (session.complete) this.finish(session, STATUS.done);
      else this.fail(session, TEXT.timeout);
    }, ms);
  }

  private cancel_session(session: Session): void {
    if (session.complete) {
      this.finish(session, STATUS.done);
      return;
    }
    this.signal(session, "cancel", "");
    this.finish(session, STATUS.cancelled);
  }

  private fail(session: Session, error: unknown): void {
    if (!this.live(session)) return;
    this.signal(session, "cancel", "");
    this.finish(session, STATUS.failed, failure_text(error));
  }

  private finish(session: Session, status: LanStatus, error = ""): void {
    if (!this.live(session)) return;
    this.sessions.delete(session.id);
    if (session.timer !== null) this.deps.timers.clearTimeout(session.timer);
    session.timer = null;
    const waiter = session.waiter;
    session.waiter = null;
    waiter?.();
    const { peer, channel } = session;
    peer.onicecandidate = null;
    peer.onconnectionstatechange = null;
    peer.ondatachannel = null;
    if (channel) {
      channel.onopen = null;
      channel.onmessage = null;
      channel.onclose = null;
      channel.onerror = null;
    }
    try {
      peer.close();
    } catch (closing) {
      this.deps.log?.("关闭直传连接失败", closing);
    }
    if (status !== STATUS.done) {
      const staging = this.deps.staging();
      const name = this.entries.get(session.id);
      this.entries.delete(session.id);
      void (async () => {
        await session.writer?.abort().catch(() => {});
        if (name !== undefined) await staging?.remove(name).catch(() => {});
      })();
    }
    this.update(session.id, { status, error, speed: 0, accept: undefined });
  }

  // ---- signals and records -------------------------------------------------------------------

  private signal(session: Session, kind: string, payload: string): void {
    if (kind === "offer" || kind === "answer") session.descriptionSent = true;
    this.client?.webRtcSignal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: session.device, transferId: session.id, kind, payload });
  }

  private presence(): void {
    this.client?.webRtcSignal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: "", transferId: "", kind: "presence", payload: this.visible ? "visible" : "hidden" });
  }

  private flush_local(session: Session): void {
    for (const candidate of session.local.splice(0)) this.signal(session, "candidate", JSON.stringify(candidate));
  }

  private add_early(session: Session): void {
    for (const candidate of session.early.splice(0)) this.add_candidate(session, candidate);
  }

  private add_candidate(session: Session, candidate: RTCIceCandidateInit): void {
    // A candidate the engine refuses is one route fewer; the others may still connect.
    session.peer.addIceCandidate(candidate).catch((error: unknown) => this.deps.log?.("无法添加直传候选地址", error));
  }

  private update(id: string, patch: Partial<LanTransfer>, soon = false): void {
    const record = this.records.get(id);
    if (!record) return;
    const next = { ...record, ...patch };
    if (patch.accept === undefined && "accept" in patch) delete next.accept;
    this.records.set(id, next);
    if (soon) this.publish_soon();
    else this.publish();
  }

  private publish_soon(): void {
    if (this.publish_timer !== null) return;
    this.publish_timer = this.deps.timers.setTimeout(() => {
      this.publish_timer = null;
      this.publish();
    }, PROGRESS_PUBLISH_MS);
  }

  private publish(): void {
    if (this.publish_timer !== null) this.deps.timers.clearTimeout(this.publish_timer);
    this.publish_timer = null;
    this.deps.publish(this.list());
  }
}

