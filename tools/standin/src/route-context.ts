// What a route handler may use of the service: its state, clock, sessions, real-time hub, test
// hooks and counters. `App` implements it; the routes take it, so they never import the app.
import type { Clock } from "./clock.ts";
import type { Options } from "./config.ts";
import type { Ctx } from "./http.ts";
import type { Store } from "./model.ts";
import type { PowIssuer } from "./pow.ts";
import type { RealtimeHub } from "./realtime.ts";
import type { StorageService } from "./storage.ts";
import type { LanPresence } from "./lan.ts";
import type { Authed, Sessions } from "./sessions.ts";

export interface CannedFailure {
  method: string | null;
  /** Exact path, "*" for every path, or a pattern whose "*" stands for one segment; with "?" the query counts. */
  path: string;
  /** Null: the real reply, only held back by `delayMs`. A 2xx status answers `body` instead of the real reply. */
  status: number | null;
  /** The canned answer's body (with a 2xx status). */
  body?: unknown;
  code: string;
  message: string;
  /** Requests left to fail; -1 keeps failing until cleared. */
  remaining: number;
  /** The reply, failing or real, is held back this long. */
  delayMs: number;
  /** The request runs, then the connection is closed with no reply ("commit, then drop the reply"). */
  dropReply?: boolean;
}

export interface RouteContext {
  readonly store: Store;
  readonly options: Options;
  readonly clock: Clock;
  readonly sessions: Sessions;
  readonly pow: PowIssuer;
  readonly hub: RealtimeHub;
  /** The chunk storage listener (pre-signed URLs, faults, statistics). */
  readonly storage: StorageService;
  /** Visible devices of direct transfers and the signals relayed between them. */
  readonly lan: LanPresence;
  readonly failures: CannedFailure[];
  readonly counters: Map<string, number>;
  /** session id -> its own counters (requests carrying that session's access token). */
  readonly sessionCounters: Map<string, Map<string, number>>;
  /** While set, history searches answer `indexing`. */
  searchIndexing: boolean;
  /** Test hooks of self sign-up: openings that refuse a correct proof, a claim committed then answered 503. */
  readonly registrationHooks: { refuseProofs: number; commitThenFail: boolean };
  /** Set once listening: the service's own base URL (avatars link back to it). */
  baseUrl: string;
  /** The signed-in caller of a request, or a 401. */
  auth(ctx: Ctx): Authed;
}
