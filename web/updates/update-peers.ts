// Coordination between windows of one origin on a broadcast channel: each window says every
// 2 seconds whether it is busy, so an update run can wait for work elsewhere.

export const PEER_STATE_INTERVAL_MS = 2_000;
export const PEER_FORGET_MS = 60_000;
export const PEER_BUSY_MS = 10_000;

export type PeerMessage =
  | { type: "hello"; id: string }
  | { type: "state"; id: string; busy: boolean }
  | { type: "updated"; id: string }
  | { type: "bye"; id: string };

export interface PeerOptions {
  environment: string;
  window_id: string;
  /** Whether this window has work an update would interrupt. */
  busy(): boolean;
  /** Another window updated. */
  on_updated(): void;
  now?: () => number;
}

export const update_channel_name = (environment: string) => `quorvin-updates:${environment}`;

export class UpdatePeers {
  readonly #peers = new Map<string, { at: number; busy: boolean }>();
  readonly #options: PeerOptions;
  readonly #now: () => number;
  #channel: BroadcastChannel | null = null;
  #timer: ReturnType<typeof setInterval> | null = null;

  constructor(options: PeerOptions) {
    this.#options = options;
    this.#now = options.now ?? Date.now;
  }

  /** Opens the channel; without the facility, or when it fails to open, nothing coordinates. */
  start(): void {
    if (typeof BroadcastChannel === "undefined") return;
    try {
      this.#channel = new BroadcastChannel(update_channel_name(this.#options.environment));
    } catch {
      return;
    }
    this.#channel.onmessage = (event: MessageEvent) => this.#receive(event.data);
    this.#post({ type: "hello", id: this.#options.window_id });
    this.#send_state();
    this.#timer = setInterval(() => this.#send_state(), PEER_STATE_INTERVAL_MS);
  }

  stop(): void {
    if (this.#timer !== null) clearInterval(this.#timer);
    this.#timer = null;
    this.#post({ type: "bye", id: this.#options.window_id });
    this.#channel?.close();
    this.#channel = null;
    this.#peers.clear();
  }

  /** Tells the other windows that this one updated. */
  updated(): void {
    this.#post({ type: "updated", id: this.#options.window_id });
  }

  /** A window that said it was busy less than 10 seconds ago. */
  any_busy(): boolean {
    const now = this.#now();
    for (const peer of this.#peers.values()) if (peer.busy && now - peer.at < PEER_BUSY_MS) return true;
    return false;
  }

  /** The windows heard from, for tests and diagnostics. */
  known(): string[] {
    return [...this.#peers.keys()];
  }

  #post(message: PeerMessage): void {
    try {
      this.#channel?.postMessage(message);
    } catch {
      // A window that cannot post is simply not heard.
    }
  }

  #send_state(): void {
    const now = this.#now();
    for (const [id, peer] of this.#peers) if (now - peer.at > PEER_FORGET_MS) this.#peers.delete(id);
    this.#post({ type: "state", id: this.#options.window_id, busy: this.#options.busy() });
  }

  #receive(data: unknown): void {
    if (typeof data !== "object" || data === null) return;
    const { id, type, busy } = data as { id?: unknown; type?: unknown; busy?: unknown };
    if (typeof id !== "string" || id === this.#options.window_id || typeof type !== "string") return;
    if (type === "state") this.#peers.set(id, { at: this.#now(), busy: busy === true });
    else if (type === "hello") this.#send_state();
    else if (type === "updated") this.#options.on_updated();
    else if (type === "bye") this.#peers.delete(id);
  }
}
