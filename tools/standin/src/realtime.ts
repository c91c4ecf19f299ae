import type { IncomingMessage } from "node:http";
import type { Duplex } from "node:stream";
import { WebSocketServer, type WebSocket, type RawData } from "ws";
import { create, fromBinary, toBinary } from "@bufbuild/protobuf";
import {
  AuthenticatedSchema,
  ContactsChangedSchema,
  EnvelopeSchema,
  PresenceChangedSchema,
  TypingSchema,
  WebRtcSignalSchema,
  type Envelope,
} from "./gen/quorvin/v1/envelope_pb.ts";
import type { Authed, Sessions } from "./sessions.ts";
import type { Store } from "./model.ts";
import type { Options } from "./config.ts";
import { LAN_CONVERSATION_ID, type LanPresence } from "./lan.ts";

export const CLOSE = {
  revoked: [4001, "session_revoked"],
  unsupportedProtocol: [4002, "unsupported_protocol"],
  authenticateFirst: [4003, "authenticate_first"],
  invalidProtobuf: [4007, "invalid_protobuf"],
  unauthorized: [4401, "unauthorized"],
  authTimeout: [4408, "authentication_timeout"],
  binaryOnly: [1003, "binary_only"],
} as const;

interface Connection {
  socket: WebSocket;
  authed: Authed | null;
  missedPongs: number;
}

type Body = Envelope["body"];

/** The real-time channel: authenticate first, then relays and pushes; pings keep it honest. */
export class RealtimeHub {
  private wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  private connections = new Set<Connection>();
  private pinger: NodeJS.Timeout;

  constructor(
    private sessions: Sessions,
    private store: Store,
    private options: Options,
    private lan: LanPresence,
  ) {
    this.pinger = setInterval(() => this.pingAll(), options.pingIntervalMs);
    this.pinger.unref();
  }

  upgrade(req: IncomingMessage, socket: Duplex, head: Buffer): void {
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws));
  }

  private accept(socket: WebSocket): void {
    const conn: Connection = { socket, authed: null, missedPongs: 0 };
    this.connections.add(conn);
    const timer = setTimeout(() => {
      if (!conn.authed) close(conn, CLOSE.authTimeout);
    }, this.options.authTimeoutMs);
    socket.on("pong", () => (conn.missedPongs = 0));
    socket.on("message", (data, isBinary) => this.onFrame(conn, data, isBinary));
    socket.on("close", () => {
      clearTimeout(timer);
      this.connections.delete(conn);
      const user = conn.authed?.user.id;
      if (user !== undefined && !this.isOnline(user)) this.announcePresence(user, false);
    });
    socket.on("error", () => socket.terminate());
  }

  private onFrame(conn: Connection, data: RawData, isBinary: boolean): void {
    if (!isBinary) return close(conn, CLOSE.binaryOnly);
    let envelope: Envelope;
    try {
      envelope = fromBinary(EnvelopeSchema, toBuffer(data));
    } catch {
      return close(conn, CLOSE.invalidProtobuf);
    }
    if (envelope.protocolVersion !== 1) return close(conn, CLOSE.unsupportedProtocol);
    const body = envelope.body;
    if (!conn.authed) {
      if (body.case !== "authenticate") return close(conn, CLOSE.authenticateFirst);
      const authed = this.sessions.authenticate(body.value.accessToken);
      if (!authed) return close(conn, CLOSE.unauthorized);
      const first = !this.isOnline(authed.user.id);
      conn.authed = authed;
      const value = create(AuthenticatedSchema, { userId: authed.user.id, deviceId: authed.session.deviceId });
      send(conn, { case: "authenticated", value });
      if (first) this.announcePresence(authed.user.id, true);
      return;
    }
    if (body.case === "typing") this.relayTyping(conn.authed, body.value);
    else if (body.case === "webRtcSignal") this.relaySignal(conn.authed, body.value);
    // Other frames from a client carry nothing the service acts on.
  }

  private relayTyping(from: Authed, typing: Extract<Body, { case: "typing" }>["value"]): void {
    const conversation = this.store.conversations.get(typing.conversationId);
    if (!conversation || !conversation.memberIds.includes(from.user.id)) return;
    const relayed = create(TypingSchema, { ...typing, userId: from.user.id });
    for (const conn of this.connections) {
      const to = conn.authed;
      if (!to || to.user.id === from.user.id || !conversation.memberIds.includes(to.user.id)) continue;
      send(conn, { case: "typing", value: relayed });
    }
  }

  /** Direct transfer runs between one account's own devices only. */
  private relaySignal(from: Authed, signal: Extract<Body, { case: "webRtcSignal" }>["value"]): void {
    if (signal.conversationId !== LAN_CONVERSATION_ID) return;
    // Presence goes to nobody: "hidden" ends the sender's visibility at once.
    if (signal.kind === "presence" && signal.targetDeviceId === "") {
      if (signal.payload === "hidden") this.lan.hide(from.session.deviceId);
      return;
    }
    const target = this.store.devices.get(signal.targetDeviceId);
    if (!target || target.userId !== from.user.id || target.id === from.session.deviceId) return;
    const relayed = create(WebRtcSignalSchema, { ...signal, senderDeviceId: from.session.deviceId });
    this.lan.record(
      { kind: signal.kind, senderDeviceId: from.session.deviceId, targetDeviceId: target.id, transferId: signal.transferId },
      signal.payload,
    );
    for (const conn of this.connections) {
      if (conn.authed?.session.deviceId === target.id && conn.authed.user.id === from.user.id) {
        send(conn, { case: "webRtcSignal", value: relayed });
      }
    }
  }

  /** Pushes an envelope to every authenticated socket of a user or of one device (or all but one); returns the count. */
  push(target: { userId?: string; deviceId?: string; exceptDeviceId?: string }, envelope: Envelope): number {
    let count = 0;
    for (const conn of this.connections) {
      const a = conn.authed;
      if (!a) continue;
      if (target.userId !== undefined && a.user.id !== target.userId) continue;
      if (target.deviceId !== undefined && a.session.deviceId !== target.deviceId) continue;
      if (target.exceptDeviceId !== undefined && a.session.deviceId === target.exceptDeviceId) continue;
      if (conn.socket.readyState !== conn.socket.OPEN) continue;
      conn.socket.send(toBinary(EnvelopeSchema, envelope));
      count++;
    }
    return count;
  }

  /** Tells every device of each user that their contacts or requests changed (no presence). */
  pushContactsChanged(userIds: Iterable<string>, conversationId = ""): number {
    const value = create(ContactsChangedSchema, { conversationId });
    const envelope = create(EnvelopeSchema, { protocolVersion: 1, body: { case: "contactsChanged", value } });
    let count = 0;
    for (const userId of new Set(userIds)) count += this.push({ userId }, envelope);
    return count;
  }

  /** A user counts as online while one of their sockets is authenticated. */
  /**
   * A user's first socket came up or the last one closed: their contacts and co-members hear it,
   * each with the online counts of the groups they share with the user.
   */
  private announcePresence(userId: string, online: boolean): void {
    const recipients = new Set(this.store.contacts.get(userId) ?? []);
    const shared = new Map<string, Record<string, number>>();
    for (const conversation of this.store.conversations.values()) {
      if (!conversation.members.has(userId)) continue;
      const onlineCount = conversation.memberIds.filter((id) => this.isOnline(id)).length;
      for (const other of conversation.memberIds) {
        recipients.add(other);
        if (conversation.kind !== "group") continue;
        let counts = shared.get(other);
        if (!counts) shared.set(other, (counts = {}));
        counts[conversation.id] = onlineCount;
      }
    }
    recipients.delete(userId);
    for (const recipient of recipients) {
      const presence = create(PresenceChangedSchema, { userId, online, groupOnlineCounts: shared.get(recipient) ?? {} });
      const value = create(ContactsChangedSchema, { presence });
      this.push({ userId: recipient }, create(EnvelopeSchema, { protocolVersion: 1, body: { case: "contactsChanged", value } }));
    }
  }

  isOnline(userId: string): boolean {
    for (const conn of this.connections) if (conn.authed?.user.id === userId) return true;
    return false;
  }

  /** Closes a device's sockets as a network drop would (1012), without revoking anything; answers the count. */
  closeDevice(deviceId: string): number {
    let count = 0;
    for (const conn of this.connections) {
      if (conn.authed?.session.deviceId !== deviceId) continue;
      close(conn, [1012, "service_restart"]);
      count++;
    }
    return count;
  }

  closeSession(sessionId: string): void {
    for (const conn of this.connections) if (conn.authed?.session.id === sessionId) close(conn, CLOSE.revoked);
  }

  /** Browsers answer pings by themselves; two unanswered ones in a row end the socket. */
  private pingAll(): void {
    for (const conn of this.connections) {
      if (conn.missedPongs >= 2) {
        conn.socket.terminate();
        continue;
      }
      conn.missedPongs++;
      try {
        conn.socket.ping();
      } catch {
        conn.socket.terminate();
      }
    }
  }

  stop(): void {
    clearInterval(this.pinger);
    for (const conn of this.connections) conn.socket.terminate();
    this.wss.close();
  }
}

function send(conn: Connection, body: Body): void {
  if (conn.socket.readyState !== conn.socket.OPEN) return;
  conn.socket.send(toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, body })));
}

function close(conn: Connection, [code, reason]: readonly [number, string]): void {
  conn.socket.close(code, reason);
}

function toBuffer(data: RawData): Uint8Array {
  if (Array.isArray(data)) return Buffer.concat(data);
  return data instanceof ArrayBuffer ? new Uint8Array(data) : data;
}
