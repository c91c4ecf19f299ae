import { createHash, randomUUID } from "node:crypto";
import { conflict, unauthorized } from "./errors.ts";
import { randomToken, type Session, type Store, type TokenPair, type User } from "./model.ts";
import type { Clock } from "./clock.ts";
import type { Options } from "./config.ts";

export const tokenKey = (token: string): string => createHash("sha256").update(token).digest("base64url");

export interface Authed {
  user: User;
  session: Session;
}

export interface LoginRequest {
  user: User;
  deviceId: string | undefined;
  deviceName: string;
  platform: string;
  remember: boolean;
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** Login sessions, their token pairs, rotation with lock and grace, and revocation. */
export class Sessions {
  /** While set, a rotation that holds its session's lock waits here (a test seam). */
  private gate: { opened: Promise<void>; open: () => void } | null = null;
  private waiting = 0;

  constructor(
    private store: Store,
    private clock: Clock,
    private options: Options,
    private onRevoked: (session: Session) => void,
  ) {}

  create(req: LoginRequest): Session {
    const now = this.clock.now();
    const deviceId = this.deviceFor(req);
    const rememberedUntil = req.remember ? now + this.options.rememberDays * 86_400_000 : null;
    const session: Session = {
      id: randomUUID(),
      userId: req.user.id,
      deviceId,
      deviceName: req.deviceName,
      platform: req.platform,
      createdAt: now,
      expiresAt: rememberedUntil ?? now + this.options.refreshTtlSeconds * 1000,
      rememberedUntil,
      revoked: false,
      current: { accessToken: "", refreshToken: "" },
      rotating: false,
    };
    this.store.sessions.set(session.id, session);
    session.current = this.issue(session);
    return session;
  }

  /**
   * The client's device id is only a hint: it is reused when it names a device of the same
   * account, taken as the new device's id when nobody uses it, and ignored otherwise.
   */
  private deviceFor(req: LoginRequest): string {
    const hint = req.deviceId?.toLowerCase();
    const existing = hint ? this.store.devices.get(hint) : undefined;
    if (existing && existing.userId === req.user.id) {
      existing.name = req.deviceName;
      existing.platform = req.platform;
      return existing.id;
    }
    const id = hint && !existing && UUID.test(hint) ? hint : randomUUID();
    this.store.devices.set(id, { id, userId: req.user.id, name: req.deviceName, platform: req.platform, publicKey: null, backup: null });
    return id;
  }

  private issue(session: Session): TokenPair {
    const pair = { accessToken: randomToken(), refreshToken: randomToken() };
    const now = this.clock.now();
    this.store.accessTokens.set(tokenKey(pair.accessToken), {
      sessionId: session.id,
      expiresAt: Math.min(now + this.options.accessTtlSeconds * 1000, session.expiresAt),
    });
    this.store.refreshTokens.set(tokenKey(pair.refreshToken), { sessionId: session.id, expiresAt: session.expiresAt, rotatedAt: null });
    return pair;
  }

  /** The session behind an access token, or null when the token is unknown, expired or revoked. */
  authenticate(accessToken: string | undefined): Authed | null {
    if (!accessToken) return null;
    const entry = this.store.accessTokens.get(tokenKey(accessToken));
    if (!entry || entry.expiresAt <= this.clock.now()) return null;
    const session = this.store.sessions.get(entry.sessionId);
    if (!session || session.revoked || session.expiresAt <= this.clock.now()) return null;
    const user = this.store.users.get(session.userId);
    return user ? { user, session } : null;
  }

  /**
   * Rotation: the current token gets a new pair under the session lock (a second request
   * meanwhile gets refresh_raced); a rotated-out token gets the current pair for the grace
   * window and is refused after it.
   */
  async refresh(refreshToken: string, sessionId: string | undefined): Promise<Session> {
    const key = tokenKey(refreshToken);
    const entry = this.store.refreshTokens.get(key);
    const session = entry ? this.store.sessions.get(entry.sessionId) : undefined;
    const now = this.clock.now();
    if (!entry || !session || session.revoked || session.expiresAt <= now) throw unauthorized();
    if (sessionId !== undefined && sessionId !== session.id) throw unauthorized();
    if (session.rotating) throw conflict("refresh_raced", "刷新正在进行，请稍后重试");
    if (entry.rotatedAt !== null) {
      if (now - entry.rotatedAt > this.options.refreshGraceMs) throw unauthorized();
      return session;
    }
    session.rotating = true;
    try {
      if (this.options.refreshHoldMs > 0) await sleep(this.options.refreshHoldMs);
      if (this.gate) {
        this.waiting += 1;
        try {
          await this.gate.opened;
        } finally {
          this.waiting -= 1;
        }
      }
      if (session.revoked) throw unauthorized();
      entry.rotatedAt = this.clock.now();
      session.current = this.issue(session);
      return session;
    } finally {
      session.rotating = false;
    }
  }

  /**
   * Holds every rotation inside its lock until released, so a test can send a second refresh
   * while the first one provably holds the lock. Releasing lets the held rotations finish.
   */
  holdRotations(held: boolean): void {
    if (held && !this.gate) {
      let open!: () => void;
      const opened = new Promise<void>((resolve) => (open = resolve));
      this.gate = { opened, open };
    } else if (!held && this.gate) {
      this.gate.open();
      this.gate = null;
    }
  }

  /** How many rotations wait at the gate of `holdRotations`. */
  get heldRotations(): number {
    return this.waiting;
  }

  /** Moves a session's end; its tokens end with it at the latest. */
  setExpiry(session: Session, expiresAt: number): void {
    session.expiresAt = expiresAt;
    for (const tokens of [this.store.accessTokens, this.store.refreshTokens]) {
      for (const entry of tokens.values()) if (entry.sessionId === session.id) entry.expiresAt = Math.min(entry.expiresAt, expiresAt);
    }
  }

  revoke(session: Session): void {
    if (session.revoked) return;
    session.revoked = true;
    for (const [key, entry] of this.store.accessTokens) if (entry.sessionId === session.id) this.store.accessTokens.delete(key);
    for (const [key, entry] of this.store.refreshTokens) if (entry.sessionId === session.id) this.store.refreshTokens.delete(key);
    this.onRevoked(session);
  }

  revokeAllOf(userId: string): void {
    for (const session of this.store.sessions.values()) if (session.userId === userId) this.revoke(session);
  }

  /** The session a refresh token belongs to, rotated-out tokens included. */
  sessionOfRefreshToken(refreshToken: string): Session | undefined {
    const entry = this.store.refreshTokens.get(tokenKey(refreshToken));
    return entry ? this.store.sessions.get(entry.sessionId) : undefined;
  }

  live(userId: string): Session[] {
    const now = this.clock.now();
    return [...this.store.sessions.values()].filter((s) => s.userId === userId && !s.revoked && s.expiresAt > now);
  }
}

export function requireBearer(header: string | undefined, sessions: Sessions): Authed {
  const match = /^Bearer ([A-Za-z0-9_-]+)$/.exec(header ?? "");
  const authed = sessions.authenticate(match?.[1]);
  if (!authed) throw unauthorized();
  return authed;
}


