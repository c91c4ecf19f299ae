import { fileURLToPath } from "node:url";
import path from "node:path";

export const PACKAGE_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

export interface Options {
  port: number;
  fixture: string;
  powDifficulty: number;
  powTtlSeconds: number;
  accessTtlSeconds: number;
  refreshTtlSeconds: number;
  rememberDays: number;
  refreshGraceMs: number;
  /** How long a rotation holds the session's refresh lock (stands for the store round trip). */
  refreshHoldMs: number;
  allowedOrigins: string[];
  clockOffsetMs: number;
  control: boolean;
  pingIntervalMs: number;
  authTimeoutMs: number;
  registrationPow: boolean;
  migrationPageSize: number;
  /** Entries per page of the deletion, recall and retention-state lists. */
  catchUpPageSize: number;
  quiet: boolean;
  /** Lifetime of a pre-signed storage URL. */
  storageUrlTtlSeconds: number;
  /** Lifetime of a group's registration token. */
  invitationTtlSeconds: number;
}

// The shell's page origin and the development servers on loopback (any port).
export const DEFAULT_ORIGINS = [
  "quorvin://localhost",
  "http://localhost",
  "http://localhost:*",
  "http://127.0.0.1",
  "http://127.0.0.1:*",
];

export function defaultOptions(): Options {
  return {
    port: 8787,
    fixture: path.join(PACKAGE_DIR, "fixtures", "demo.json"),
    powDifficulty: 16,
    powTtlSeconds: 120,
    accessTtlSeconds: 15 * 60,
    refreshTtlSeconds: 7 * 24 * 3600,
    rememberDays: 30,
    refreshGraceMs: 30_000,
    refreshHoldMs: 40,
    allowedOrigins: [],
    clockOffsetMs: 0,
    control: false,
    pingIntervalMs: 25_000,
    authTimeoutMs: 10_000,
    registrationPow: true,
    migrationPageSize: 50,
    catchUpPageSize: 200,
    quiet: false,
    storageUrlTtlSeconds: 300,
    invitationTtlSeconds: 7 * 24 * 3600,
  };
}

export const USAGE = `usage: standin [flags]
  --port N                 listen on 127.0.0.1:N (default 8787; 0 picks a free port)
  --fixture PATH           seed data (default fixtures/demo.json)
  --pow-difficulty N       leading zero bits of a proof of work, 0-24 (default 16)
  --pow-ttl-seconds N      lifetime of a challenge (default 120)
  --access-ttl-seconds N   access token lifetime (default 900)
  --refresh-ttl-seconds N  refresh token lifetime of a session that is not remembered (default 604800)
  --remember-days N        lifetime of a remembered login (default 30)
  --refresh-grace-ms N     how long a rotated refresh token still gets the current pair (default 30000)
  --refresh-hold-ms N      how long a rotation holds the session lock (default 40)
  --allowed-origin ORIGIN  allowed browser origin, repeatable; "*" as the port matches any port
                           (default: ${DEFAULT_ORIGINS.join(", ")})
  --clock-offset-ms N      shift the service clock (default 0)
  --control                enable the test-only /__control/ API
  --ping-interval-ms N     WebSocket ping interval (default 25000)
  --auth-timeout-ms N      close a socket that has not authenticated by then (default 10000)
  --no-registration-pow    open self sign-up reservations without a proof of work
  --migration-page-size N  files per key-migration page (default 50)
  --catch-up-page-size N   entries per page of the deletion, recall and retention-state lists (default 200)
  --storage-url-ttl-seconds N  lifetime of a pre-signed chunk storage URL (default 300)
  --invitation-ttl-seconds N   lifetime of a group's registration token (default 604800)
  --quiet                  no request log`;

const INT_FLAGS: Record<string, keyof Options> = {
  "--port": "port",
  "--pow-difficulty": "powDifficulty",
  "--pow-ttl-seconds": "powTtlSeconds",
  "--access-ttl-seconds": "accessTtlSeconds",
  "--refresh-ttl-seconds": "refreshTtlSeconds",
  "--remember-days": "rememberDays",
  "--refresh-grace-ms": "refreshGraceMs",
  "--refresh-hold-ms": "refreshHoldMs",
  "--clock-offset-ms": "clockOffsetMs",
  "--ping-interval-ms": "pingIntervalMs",
  "--auth-timeout-ms": "authTimeoutMs",
  "--migration-page-size": "migrationPageSize",
  "--catch-up-page-size": "catchUpPageSize",
  "--storage-url-ttl-seconds": "storageUrlTtlSeconds",
  "--invitation-ttl-seconds": "invitationTtlSeconds",
};

export type ParseResult = { ok: true; options: Options } | { ok: false; error: string };

export function parseArgs(argv: string[]): ParseResult {
  const options = defaultOptions();
  const origins: string[] = [];
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i]!;
    const eq = arg.indexOf("=");
    const name = arg.startsWith("--") && eq > 0 ? arg.slice(0, eq) : arg;
    const inline = arg.startsWith("--") && eq > 0 ? arg.slice(eq + 1) : undefined;
    const value = (): string | undefined => inline ?? argv[++i];
    if (name === "--control") options.control = true;
    else if (name === "--quiet") options.quiet = true;
    else if (name === "--no-registration-pow") options.registrationPow = false;
    else if (name === "--help" || name === "-h") return { ok: false, error: USAGE };
    else if (name === "--fixture") {
      const v = value();
      if (!v) return { ok: false, error: "--fixture needs a path" };
      options.fixture = path.resolve(v);
    } else if (name === "--allowed-origin") {
      const v = value();
      if (!v || !isOriginPattern(v)) return { ok: false, error: `--allowed-origin: not an origin: ${v ?? ""}` };
      origins.push(v);
    } else if (name in INT_FLAGS) {
      const v = value();
      const n = v !== undefined && /^-?\d+$/.test(v) ? Number(v) : NaN;
      if (!Number.isSafeInteger(n)) return { ok: false, error: `${name} needs an integer` };
      (options[INT_FLAGS[name]!] as number) = n;
    } else return { ok: false, error: `unknown flag: ${arg}\n${USAGE}` };
  }
  options.allowedOrigins = origins.length > 0 ? origins : [...DEFAULT_ORIGINS];
  const checks: [boolean, string][] = [
    [options.port >= 0 && options.port <= 65535, "--port must be 0-65535"],
    [options.powDifficulty >= 0 && options.powDifficulty <= 24, "--pow-difficulty must be 0-24"],
    [options.powTtlSeconds > 0, "--pow-ttl-seconds must be positive"],
    [options.accessTtlSeconds > 0, "--access-ttl-seconds must be positive"],
    [options.refreshTtlSeconds > 0, "--refresh-ttl-seconds must be positive"],
    [options.rememberDays > 0, "--remember-days must be positive"],
    [options.refreshGraceMs >= 0, "--refresh-grace-ms must not be negative"],
    [options.refreshHoldMs >= 0, "--refresh-hold-ms must not be negative"],
    [options.pingIntervalMs > 0, "--ping-interval-ms must be positive"],
    [options.authTimeoutMs > 0, "--auth-timeout-ms must be positive"],
    [options.migrationPageSize > 0, "--migration-page-size must be positive"],
    [options.catchUpPageSize > 0, "--catch-up-page-size must be positive"],
    [options.storageUrlTtlSeconds > 0, "--storage-url-ttl-seconds must be positive"],
    [options.invitationTtlSeconds > 0, "--invitation-ttl-seconds must be positive"],
  ];
  for (const [ok, error] of checks) if (!ok) return { ok: false, error };
  return { ok: true, options };
}

function isOriginPattern(text: string): boolean {
  return /^[a-z][a-z0-9+.-]*:\/\/[^/\s?#]+$/i.test(text);
}

/** Exact match, or a pattern ending in ":*" that matches the same scheme and host on any port. */
export function originAllowed(origin: string, patterns: readonly string[]): boolean {
  for (const pattern of patterns) {
    if (pattern === origin) return true;
    if (pattern.endsWith(":*")) {
      const stem = pattern.slice(0, -1);
      if (origin.startsWith(stem) && /^\d{1,5}$/.test(origin.slice(stem.length))) return true;
    }
  }
  return false;
}
