// Direct transfers between the user's own devices: the sessions (one peer connection and one data
// channel each) from offer to ending, the time-outs, and the two sides that drive them (the chat
// core's real-time client and signals, the panel's sends, answers and removals). The signals are
// in lan-signals.ts, the data-channel protocol in lan-protocol.ts, the panel's records in
// lan-records.ts.
import type { LanTransfer } from "../lan-transfers";
import type { LanChannel, LanPeerFactory, LanSignalClient, LanStaging, LanTimers } from "./lan-ports";
import {
  DISCONNECTED_TIMEOUT_MS,
  failure_text,
  IDLE_TIMEOUT_MS,
  is_positive_size,
  is_transfer_id,
  LAN_CHANNEL_LABEL,
  LAN_CONVERSATION_ID,
  MAX_EARLY_CANDIDATES,
  MAX_LIVE_SESSIONS,
  parse_answer_payload,
  parse_candidate_payload,
  parse_offer_payload,
  stale_staging_entries,
  staging_name,
  START_TIMEOUT_MS,
  STATUS,
  TEXT,
  type LanOffer,
  type LanStatus,
} from "./lan-rules";
import { LanChannelProtocol } from "./lan-protocol";
import { LanRecords } from "./lan-records";
import { new_session, type LanFile, type Session } from "./lan-session";
import { LanSignals, type LanIncomingSignal } from "./lan-signals";

export { PROGRESS_PUBLISH_MS } from "./lan-records";
export type { LanFile } from "./lan-session";
export type { LanIncomingSignal } from "./lan-signals";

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

export class LanManager {
  private readonly records: LanRecords;
  private readonly sessions = new Map<string, Session>();
  /** Transfer id → staging entry name. */
  private readonly entries = new Map<string, string>();
  private readonly signals: LanSignals;
  private readonly protocol: LanChannelProtocol;
  private visible = false;

  constructor(private readonly deps: LanManagerDeps) {
    this.records = new LanRecords(deps.timers, deps.publish);
    this.signals = new LanSignals((message, error) => deps.log?.(message, error));
    this.protocol = new LanChannelProtocol({
      live: (session) => this.live(session),
      fail: (session, error) => this.fail(session, error),
      finish: (session, status) => this.finish(session, status),
      progress: (session) => this.progress(session),
      restart_timer: (session, ms) => this.restart_timer(session, ms),
      update: (id, patch) => this.records.update(id, patch),
      save: (id, entry, filename) => void this.save(id, entry, filename),
      now: () => deps.now(),
    });
  }

  get is_visible(): boolean {
    return this.visible;
  }

  list(): LanTransfer[] {
    return this.records.list();
  }

  // ---- the chat core's side ----------------------------------------------------------------

  set_realtime_client(client: LanSignalClient | null): void {
    this.signals.client = client;
    if (client) {
      this.signals.presence(this.visible);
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
    this.signals.presence(visible);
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
    this.signals.client = null;
    this.visible = false;
    this.records.clear();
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
        if (session.hasRemote) this.signals.add_candidate(session, candidate);
        else if (session.early.length < MAX_EARLY_CANDIDATES) session.early.push(candidate);
        return;
      }
    }
  }

  // ---- the panel's side ----------------------------------------------------------------------

  async send_file(file: LanFile, device: string): Promise<string> {
    if (!this.visible || !this.signals.client) throw new Error(TEXT.notVisible);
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
      void this.protocol.run_sender(session);
    };
    try {
      const description = await session.peer.createOffer();
      if (!this.live(session)) return id;
      await session.peer.setLocalDescription(description);
      if (!this.live(session)) return id;
      const sdp = session.peer.localDescription?.sdp ?? description.sdp;
      this.signals.send(session, "offer", JSON.stringify({ sdp, offer }));
      this.signals.flush_local(session);
    } catch (error) {
      this.fail(session, error);
    }
    return id;
  }

  async accept(id: string): Promise<void> {
    const session = this.sessions.get(id);
    const record = this.records.get(id);
    if (!session || session.outgoing || !record?.accept) return;
    this.records.update(id, { status: STATUS.connecting, accept: undefined });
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
      this.signals.add_early(session);
      const answer = await session.peer.createAnswer();
      if (!this.live(session)) return;
      await session.peer.setLocalDescription(answer);
      if (!this.live(session)) return;
      this.signals.send(session, "answer", JSON.stringify({ sdp: session.peer.localDescription?.sdp ?? answer.sdp }));
      this.signals.flush_local(session);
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
    this.records.remove(id);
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
    const session = new_session(id, device, offer, outgoing, peer);
    this.sessions.set(id, session);
    const record: LanTransfer = {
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
    };
    peer.onicecandidate = (event) => {
      if (!this.live(session) || !event.candidate) return;
      this.signals.local_candidate(session, event.candidate.toJSON());
    };
    peer.onconnectionstatechange = () => {
      if (!this.live(session)) return;
      if (peer.connectionState === "failed") this.fail(session, TEXT.noRoute);
      else if (peer.connectionState === "disconnected") this.restart_timer(session, DISCONNECTED_TIMEOUT_MS);
    };
    this.restart_timer(session, START_TIMEOUT_MS);
    this.records.add(record);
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
      this.signals.refuse(signal.senderDeviceId, signal.transferId);
      this.records.add({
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
    this.records.update(session.id, { accept: () => void this.accept(session.id) });
  }

  private async receive_answer(session: Session, payload: string): Promise<void> {
    const sdp = parse_answer_payload(payload);
    if (sdp === null) {
      this.fail(session, TEXT.generic);
      return;
    }
    session.answered = true;
    this.records.update(session.id, { status: STATUS.connecting });
    this.restart_timer(session);
    try {
      await session.peer.setRemoteDescription({ type: "answer", sdp });
      if (!this.live(session)) return;
      // Candidates that came meanwhile were kept; from now on they are added as they come.
      session.hasRemote = true;
      this.signals.add_early(session);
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
      if (this.live(session)) this.protocol.message(session, event.data);
    };
  }

  private async save(id: string, entry: string, filename: string): Promise<void> {
    const staging = this.deps.staging();
    if (!staging || this.entries.get(id) !== entry) return;
    try {
      const file = await staging.file(entry);
      this.deps.save(file, filename);
      if (this.records.has(id)) this.records.update(id, { unsaved: false });
    } catch (error) {
      this.deps.log?.("无法读取已接收的文件", error);
    }
  }

  // ---- progress, time-outs and endings -------------------------------------------------------

  private progress(session: Session): void {
    const seconds = Math.max(0.001, (this.deps.now() - (session.openedAt ?? this.deps.now())) / 1000);
    const moving = this.records.get(session.id)?.status === STATUS.moving;
    // A piece's progress reaches the readers at most every PROGRESS_PUBLISH_MS; a status at once.
    this.records.update(session.id, { transferred: session.bytes, status: STATUS.moving, speed: session.bytes / seconds }, moving);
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
    this.signals.send(session, "cancel", "");
    this.finish(session, STATUS.cancelled);
  }

  private fail(session: Session, error: unknown): void {
    if (!this.live(session)) return;
    this.signals.send(session, "cancel", "");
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
    this.records.update(session.id, { status, error, speed: 0, accept: undefined });
  }
}

