// Direct transfers between one account's own devices: which devices show the transfer panel
// (visible for 15 s after each presence post, or until a "hidden" presence signal), and a record
// of the signals relayed between them for tests.
import type { Clock } from "./clock.ts";

export const LAN_CONVERSATION_ID = "lan-v1";
export const LAN_VISIBLE_MS = 15_000;
/** Relayed signals kept for the control API. */
const RECORD_LIMIT = 10_000;

export interface RelayedSignal {
  kind: string;
  senderDeviceId: string;
  targetDeviceId: string;
  transferId: string;
  /** The candidate line of a "candidate" signal ("" for other kinds or an unreadable payload). */
  candidate: string;
}

export class LanPresence {
  private readonly visibleUntil = new Map<string, number>();
  readonly relayed: RelayedSignal[] = [];

  constructor(private readonly clock: Clock) {}

  show(deviceId: string): void {
    this.visibleUntil.set(deviceId, this.clock.now() + LAN_VISIBLE_MS);
  }

  hide(deviceId: string): void {
    this.visibleUntil.delete(deviceId);
  }

  visible(deviceId: string): boolean {
    const until = this.visibleUntil.get(deviceId);
    if (until === undefined) return false;
    if (until > this.clock.now()) return true;
    this.visibleUntil.delete(deviceId);
    return false;
  }

  /** Visible devices with the time each stops being visible. */
  visibleDevices(): { deviceId: string; visibleUntil: number }[] {
    return [...this.visibleUntil.keys()].filter((id) => this.visible(id)).map((deviceId) => ({ deviceId, visibleUntil: this.visibleUntil.get(deviceId)! }));
  }

  record(signal: Omit<RelayedSignal, "candidate">, payload: string): void {
    let candidate = "";
    if (signal.kind === "candidate") {
      try {
        const parsed: unknown = JSON.parse(payload);
        const line = (parsed as { candidate?: unknown } | null)?.candidate;
        if (typeof line === "string") candidate = line;
      } catch {
        // Kept with an empty candidate: the test sees that one was relayed.
      }
    }
    this.relayed.push({ ...signal, candidate });
    if (this.relayed.length > RECORD_LIMIT) this.relayed.splice(0, this.relayed.length - RECORD_LIMIT);
  }
}
