// The real-time channel: one authenticated WebSocket per signed-in session, reconnected with back-off.
import { server_reconnected_event, session_revoked_event, type SessionRevokedDetail } from "../client/events";
import { is_session_lost, refresh_session } from "../client/auth";
import { api_base } from "../client/config";
import type { Envelope, OutgoingBody } from "./envelope";
import { notice_from_envelope, type RealtimeNotice } from "./realtime-notices";
import {
  authentication_timeout_ms,
  backoff_delay_ms,
  close_authentication_timeout,
  close_invalid_protobuf,
  close_unsupported_protocol,
  hidden_long_enough,
  is_session_revoked_close,
  is_unauthorized_close,
  realtime_socket_url,
} from "./realtime-policy";
import { current_access_token, current_session_id } from "../client/session-state";

export type { RealtimeNotice } from "./realtime-notices";

type EnvelopeCodec = typeof import("./envelope");

// The frames' codec comes with the protobuf runtime and the schema it builds as it loads, which
// cost the first script about 18 ms; it is loaded by the first connection attempt instead.
let codec: EnvelopeCodec | null = null;
let codec_loading: Promise<EnvelopeCodec> | null = null;

/** Loads the envelope codec once (again after a failed load); attempts connect once it is in. */
export function load_envelope_codec(): Promise<EnvelopeCodec> {
  codec_loading ??= import("./envelope").then(
    (loaded) => (codec = loaded),
    (error: unknown) => {
      codec_loading = null;
      throw error;
    },
  );
  return codec_loading;
}
export type RealtimeReceiver = (notice: RealtimeNotice) => void;

export { server_reconnected_event } from "../client/events";

export interface WebRtcSignalRequest {
  conversationId: string;
  targetDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export interface RealtimeOptions {
  /**
   * Gets new tokens after the service refused the access token (close 4401), for the session
   * the socket was opened with. Defaults to the shared session refresh.
   */
  refresh?: (session_id: string | undefined) => Promise<unknown>;
  /** Called once when that refresh finds the session gone; the client has stopped by then. */
  on_session_lost?: () => void;
}

const socket_open = 1;

/** Bytes of a binary frame; null for text frames and anything else. */
function frame_bytes(data: unknown): Uint8Array | null {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new Uint8Array(data as ArrayBuffer);
  return null;
}

function page_href(): string | undefined {
  return typeof location === "undefined" ? undefined : location.href;
}

function page_hidden(): boolean {
  return typeof document !== "undefined" && document.visibilityState === "hidden";
}

export class RealtimeClient {
  private readonly receiver: RealtimeReceiver;
  private socket: WebSocket | null = null;
  private retry = 0;
  private authenticatedOnce = false;
  private stopped = true;
  private connectTimer: ReturnType<typeof setTimeout> | null = null;
  private hiddenAt: number | null = null;
  private authTimer: ReturnType<typeof setTimeout> | null = null;
  /** Set while a refresh after a 4401 close runs; no attempt is made meanwhile. */
  private refreshing = false;
  /** Counts starts and stops, so that a refresh of an earlier run changes nothing. */
  private run = 0;
  private readonly refresh: (session_id: string | undefined) => Promise<unknown>;
  private readonly on_session_lost: () => void;

  constructor(receiver: RealtimeReceiver, options: RealtimeOptions = {}) {
    this.receiver = receiver;
    this.refresh = options.refresh ?? ((session_id) => refresh_session(session_id));
    this.on_session_lost = options.on_session_lost ?? (() => undefined);
  }

  start(): void {
    this.run += 1;
    this.refreshing = false;
    this.stopped = false;
    this.authenticatedOnce = false;
    this.hiddenAt = page_hidden() ? Date.now() : null;
    window.addEventListener("online", this.on_online);
    if (typeof document !== "undefined") document.addEventListener("visibilitychange", this.on_visibility);
    this.cancel_timer();
    this.connectTimer = setTimeout(this.attempt, 0);
  }

  stop(): void {
    this.run += 1;
    this.refreshing = false;
    this.stopped = true;
    window.removeEventListener("online", this.on_online);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", this.on_visibility);
    this.cancel_timer();
    this.cancel_auth_timer();
    this.drop_socket();
  }

  /** Drops the current socket, healthy or not, and connects again at once with a fresh back-off. */
  reconnect_now(): void {
    if (this.stopped) return;
    this.cancel_timer();
    this.cancel_auth_timer();
    if (this.drop_socket()) this.deliver({ type: "disconnected" });
    this.retry = 0;
    this.attempt();
  }

  typing(conversationId: string, userId: string, active: boolean): void {
    this.send({ case: "typing", conversationId, userId, active });
  }

  web_rtc_signal(signal: WebRtcSignalRequest): void {
    this.send({
      case: "webRtcSignal",
      conversationId: signal.conversationId,
      targetDeviceId: signal.targetDeviceId,
      transferId: signal.transferId,
      kind: signal.kind,
      payload: signal.payload,
    });
  }

  private readonly on_online = (): void => this.reconnect_now();

  private readonly on_visibility = (): void => {
    if (page_hidden()) {
      this.hiddenAt = Date.now();
      return;
    }
    const long_enough = hidden_long_enough(this.hiddenAt, Date.now());
    this.hiddenAt = null;
    if (long_enough) this.reconnect_now();
  };

  private readonly attempt = (): void => {
    this.connectTimer = null;
    const token = current_access_token();
    // While a refresh runs the token is known to be refused; the refresh schedules the next attempt.
    if (this.stopped || !token || this.socket || this.refreshing) return;
    if (!codec) return this.attempt_after_codec();
    const session_id = current_session_id() ?? null;
    let socket: WebSocket;
    try {
      socket = new WebSocket(realtime_socket_url(api_base(), page_href()));
    } catch (error) {
      // An address the browser refuses outright; keep trying on the usual schedule.
      console.error("实时连接地址无效：", error);
      this.schedule_retry();
      return;
    }
    socket.binaryType = "arraybuffer";
    this.socket = socket;
    this.cancel_auth_timer();
    // A socket that opens but is never authenticated, or never opens, must not wait for ever.
    this.authTimer = setTimeout(() => this.on_auth_timeout(socket, session_id), authentication_timeout_ms);
    socket.onopen = () => this.send({ case: "authenticate", accessToken: token });
    socket.onmessage = (event: MessageEvent) => this.on_frame(socket, event.data);
    socket.onerror = () => socket.close();
    socket.onclose = (event: CloseEvent) => this.on_close(socket, event.code, event.reason, session_id);
  };

  /** The attempt again once the codec is loaded, unless the client was stopped or restarted meanwhile. */
  private attempt_after_codec(): void {
    const run = this.run;
    const still_wanted = () => run === this.run && !this.stopped && this.connectTimer === null;
    load_envelope_codec().then(
      () => {
        if (still_wanted()) this.attempt();
      },
      (error: unknown) => {
        console.error("实时连接模块加载失败：", error);
        if (still_wanted() && !this.socket) this.schedule_retry();
      },
    );
  }

  private on_frame(socket: WebSocket, data: unknown): void {
    if (socket !== this.socket || !codec) return;
    const { decode_envelope, protocol_version } = codec;
    const bytes = frame_bytes(data);
    if (!bytes) return;
    let envelope: Envelope;
    try {
      envelope = decode_envelope(bytes);
    } catch {
      socket.close(close_invalid_protobuf.code, close_invalid_protobuf.reason);
      return;
    }
    if (envelope.protocolVersion !== protocol_version) {
      socket.close(close_unsupported_protocol.code, close_unsupported_protocol.reason);
      return;
    }
    if (envelope.body.case === "authenticated") {
      this.cancel_auth_timer();
      this.retry = 0;
      this.deliver({ type: "authenticated" });
      if (this.authenticatedOnce) window.dispatchEvent(new Event(server_reconnected_event));
      this.authenticatedOnce = true;
      return;
    }
    const notice = notice_from_envelope(envelope);
    if (notice) this.deliver(notice);
  }

  /**
   * Closes a socket that was not authenticated in time and handles it as closed at once: a socket
   * still connecting may take long to report its close.
   */
  private on_auth_timeout(socket: WebSocket, session_id: string | null): void {
    this.authTimer = null;
    if (socket !== this.socket || this.stopped) return;
    this.drop_socket(close_authentication_timeout);
    this.after_close(close_authentication_timeout.code, close_authentication_timeout.reason, session_id);
  }

  private on_close(socket: WebSocket, code: number, reason: string, session_id: string | null): void {
    if (socket !== this.socket || this.stopped) return;
    this.socket = null;
    this.after_close(code, reason, session_id);
  }

  private after_close(code: number, reason: string, session_id: string | null): void {
    this.cancel_auth_timer();
    this.deliver({ type: "disconnected" });
    if (is_session_revoked_close(code, reason)) {
      this.stop();
      const detail: SessionRevokedDetail = { sessionId: session_id };
      window.dispatchEvent(new CustomEvent(session_revoked_event, { detail }));
      return;
    }
    if (is_unauthorized_close(code)) {
      void this.refresh_then_retry(session_id);
      return;
    }
    this.schedule_retry();
  }

  /** One refresh per refused token, then the usual back-off; a lost session ends the client. */
  private async refresh_then_retry(session_id: string | null): Promise<void> {
    const run = this.run;
    this.refreshing = true;
    let lost = false;
    try {
      await this.refresh(session_id ?? undefined);
    } catch (error) {
      lost = is_session_lost(error);
    }
    if (run !== this.run || this.stopped) return;
    this.refreshing = false;
    if (lost) {
      this.stop();
      try {
        this.on_session_lost();
      } catch (error) {
        console.error("实时连接会话失效处理失败：", error);
      }
      return;
    }
    this.schedule_retry();
  }

  private schedule_retry(): void {
    this.cancel_timer();
    this.connectTimer = setTimeout(this.attempt, backoff_delay_ms(this.retry));
    this.retry += 1;
  }

  private send(body: OutgoingBody): void {
    const socket = this.socket;
    // Nothing is queued: a frame for a socket that is not open is dropped.
    if (!socket || socket.readyState !== socket_open || !codec) return;
    socket.send(codec.encode_envelope(body));
  }

  /** Forgets the current socket without letting its events reach this client; true when there was one. */
  private drop_socket(close?: { code: number; reason: string }): boolean {
    const socket = this.socket;
    if (!socket) return false;
    this.socket = null;
    socket.onopen = null;
    socket.onmessage = null;
    socket.onerror = null;
    socket.onclose = null;
    if (close) socket.close(close.code, close.reason);
    else socket.close();
    return true;
  }

  private cancel_timer(): void {
    if (this.connectTimer !== null) clearTimeout(this.connectTimer);
    this.connectTimer = null;
  }

  private cancel_auth_timer(): void {
    if (this.authTimer !== null) clearTimeout(this.authTimer);
    this.authTimer = null;
  }

  /** A receiver that throws must not break the connection handling. */
  private deliver(notice: RealtimeNotice): void {
    try {
      this.receiver(notice);
    } catch (error) {
      console.error("实时通知处理失败：", error);
    }
  }
}
