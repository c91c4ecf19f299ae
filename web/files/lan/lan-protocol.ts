// The data-channel protocol of a direct transfer: the sender sends one piece at a time and waits
// for its acknowledgement, then "end" with the BLAKE3 digest; the receiver writes each piece to
// staging, acknowledges it, checks the digest at "end" and answers "complete"; "closed" ends it.
import type { LanTransfer } from "../lan-transfers";
import { ack_valid, CLOSING_TIMEOUT_MS, LAN_CHUNK_SIZE, parse_channel_text, piece_valid, STATUS, TEXT, to_hex, type LanStatus } from "./lan-rules";
import type { Session } from "./lan-session";

/** What the protocol asks of the manager that owns the sessions. */
export interface LanProtocolHost {
  /** The session is still the manager's (not ended or replaced). */
  live(session: Session): boolean;
  fail(session: Session, error: unknown): void;
  finish(session: Session, status: LanStatus): void;
  /** Bytes moved: the record's progress and speed, the idle timer restarted. */
  progress(session: Session): void;
  restart_timer(session: Session, ms?: number): void;
  update(id: string, patch: Partial<LanTransfer>): void;
  /** Offers the staged entry of a received file for saving. */
  save(id: string, entry: string, filename: string): void;
  now(): number;
}

const bytes_of = (data: unknown): Uint8Array | null => {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  if (Object.prototype.toString.call(data) === "[object ArrayBuffer]") return new Uint8Array(data as ArrayBuffer);
  return null;
};

export class LanChannelProtocol {
  constructor(private readonly host: LanProtocolHost) {}

  /** A message on the session's channel. */
  message(session: Session, data: unknown): void {
    if (session.outgoing) this.sender_message(session, data);
    else this.receiver_message(session, data);
  }

  // ---- sending -------------------------------------------------------------------------------

  async run_sender(session: Session): Promise<void> {
    const host = this.host;
    session.openedAt = host.now();
    host.restart_timer(session);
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
        if (!host.live(session)) return;
        const end = offset + piece.byteLength;
        session.expected = end;
        const acknowledged = new Promise<void>((resolve) => (session.waiter = resolve));
        channel.send(piece.buffer as ArrayBuffer);
        if (end < size) next = read(end);
        await acknowledged;
      }
      if (!host.live(session)) return;
      channel.send(JSON.stringify({ type: "end", hash: to_hex(session.hasher.digest()) }));
    } catch (error) {
      if (host.live(session)) host.fail(session, error);
    }
  }

  private sender_message(session: Session, data: unknown): void {
    const host = this.host;
    const message = typeof data === "string" ? parse_channel_text(data) : { type: "other" as const };
    if (message.type === "ack") {
      if (!ack_valid(message.bytes, session.expected, session.bytes)) {
        host.fail(session, TEXT.badAck);
        return;
      }
      session.bytes = message.bytes;
      host.progress(session);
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
      host.finish(session, STATUS.done);
      return;
    }
    host.fail(session, TEXT.badSenderMessage);
  }

  // ---- receiving -----------------------------------------------------------------------------

  private receiver_message(session: Session, data: unknown): void {
    // One message at a time: the sender waits for each acknowledgement.
    if (session.writing) {
      this.host.fail(session, TEXT.overlapping);
      return;
    }
    if (typeof data === "string") {
      void this.receiver_text(session, data);
      return;
    }
    const bytes = bytes_of(data);
    if (!bytes) {
      this.host.fail(session, TEXT.badMessage);
      return;
    }
    void this.receive_piece(session, bytes);
  }

  private async receive_piece(session: Session, bytes: Uint8Array): Promise<void> {
    const host = this.host;
    if (!session.writer || session.complete || !piece_valid(bytes.byteLength, session.bytes, session.offer.size)) {
      host.fail(session, TEXT.badPiece);
      return;
    }
    session.writing = true;
    try {
      await session.writer.write(bytes);
    } catch (error) {
      session.writing = false;
      if (host.live(session)) host.fail(session, error);
      return;
    }
    session.writing = false;
    if (!host.live(session)) return;
    session.bytes += bytes.byteLength;
    this.send_text(session, { type: "ack", bytes: session.bytes });
    // Hashed while the next piece is on its way: the digest is compared only at "end".
    session.hasher.update(bytes);
    host.progress(session);
  }

  private async receiver_text(session: Session, text: string): Promise<void> {
    const host = this.host;
    const message = parse_channel_text(text);
    if (message.type === "closed" && session.complete) {
      host.finish(session, STATUS.done);
      return;
    }
    if (message.type !== "end" || session.complete) {
      host.fail(session, TEXT.badMessage);
      return;
    }
    if (session.bytes !== session.offer.size || typeof message.hash !== "string" || message.hash !== to_hex(session.hasher.digest())) {
      host.fail(session, TEXT.integrity);
      return;
    }
    session.writing = true;
    try {
      await session.writer!.close();
    } catch (error) {
      session.writing = false;
      if (host.live(session)) host.fail(session, error);
      return;
    }
    session.writing = false;
    if (!host.live(session)) return;
    session.complete = true;
    const name = session.entry!;
    host.update(session.id, { status: STATUS.done, speed: 0, unsaved: true, save: () => host.save(session.id, name, session.offer.name) });
    this.send_text(session, { type: "complete" });
    host.restart_timer(session, CLOSING_TIMEOUT_MS);
  }

  private send_text(session: Session, message: object): void {
    try {
      session.channel?.send(JSON.stringify(message));
    } catch (error) {
      this.host.fail(session, error);
    }
  }
}
