// The auto-delete line of the message menu: the service's answer for one message, asked at
// once and every 3 s, counted down between answers on the monotonic clock.
import { api_request } from "../../service/client/api";
import { api_path } from "../../service/client/ids";

export const EXPIRY_LOADING_TEXT = "自动删除信息加载中…";
export const EXPIRY_POLL_MS = 3_000;

export type ExpiryFetch = (conversation_id: string, message_id: string, signal: AbortSignal) => Promise<unknown>;

/** The expiry request of one session's view: an answer for an earlier session is dropped. */
export const session_expiry_fetch =
  (session_id: string): ExpiryFetch =>
  (conversation_id, message_id, signal) =>
    api_request(api_path`/conversations/${conversation_id}/message-expiry?messageId=${message_id}`, { signal, expectedSessionId: session_id });

/** The text for d remaining whole seconds. */
export function countdown_text(seconds: number): string {
  const d = Math.max(0, Math.ceil(seconds));
  if (d === 0) return "即将自动删除";
  if (d >= 86_400) return `${Math.ceil(d / 86_400)} 天后自动删除`;
  if (d >= 3_600) return `${Math.ceil(d / 3_600)} 小时后自动删除`;
  if (d >= 60) return `${Math.ceil(d / 60)} 分钟后自动删除`;
  return `${d}秒后自动删除`;
}

/** What the last answer said: a time left at a monotonic instant, no expiry (with the retention), or nothing yet. */
export type ExpiryState =
  | { kind: "loading" }
  | { kind: "expires"; remainingMs: number; at: number }
  | { kind: "none"; retention: string | null };

export function parse_expiry_reply(body: unknown, at: number): ExpiryState {
  const record = typeof body === "object" && body !== null ? (body as Record<string, unknown>) : null;
  const server_now = typeof record?.serverNow === "string" ? Date.parse(record.serverNow) : NaN;
  const expires = record?.expiresAt;
  const retention = typeof record?.retention === "string" ? record.retention : null;
  if (expires === null || expires === undefined) return { kind: "none", retention };
  const expires_ms = typeof expires === "string" ? Date.parse(expires) : NaN;
  if (Number.isNaN(expires_ms) || Number.isNaN(server_now)) throw new Error("自动删除信息无效");
  return { kind: "expires", remainingMs: expires_ms - server_now, at };
}

/** The line for a state at monotonic time `now`; null shows nothing. */
export function expiry_line(state: ExpiryState, now: number, unread_text: string): string | null {
  if (state.kind === "loading") return EXPIRY_LOADING_TEXT;
  if (state.kind === "none") return state.retention === "read3" ? unread_text : null;
  return countdown_text((state.remainingMs - (now - state.at)) / 1000);
}

export interface ExpiryPollerDeps {
  fetch: ExpiryFetch;
  monotonic: () => number;
  setTimeout: (callback: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
  onChange: (state: ExpiryState) => void;
}

/** Asks for one message's expiry at once and then 3 s after each answer, one request at a time. */
export class ExpiryPoller {
  private readonly deps: ExpiryPollerDeps;
  private readonly life = new AbortController();
  private timer: unknown = null;
  state: ExpiryState = { kind: "loading" };

  constructor(
    deps: ExpiryPollerDeps,
    private readonly conversation_id: string,
    private readonly message_id: string,
  ) {
    this.deps = deps;
  }

  start(): void {
    void this.ask();
  }

  private async ask(): Promise<void> {
    const signal = this.life.signal;
    const started = this.deps.monotonic();
    let next: ExpiryState;
    try {
      const body = await this.deps.fetch(this.conversation_id, this.message_id, signal);
      next = parse_expiry_reply(body, this.deps.monotonic());
    } catch {
      next = { kind: "loading" };
    }
    if (signal.aborted) return;
    this.state = next;
    this.deps.onChange(next);
    const wait = Math.max(0, EXPIRY_POLL_MS - (this.deps.monotonic() - started));
    this.timer = this.deps.setTimeout(() => {
      this.timer = null;
      void this.ask();
    }, wait);
  }

  stop(): void {
    this.life.abort();
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }
}
