// Texts of a login session's times: the login time and how long until it expires.

const DAY = 86_400_000;
const HOUR = 3_600_000;
const MINUTE = 60_000;

const formatter = new Intl.DateTimeFormat("zh-CN", {
  year: "numeric",
  month: "2-digit",
  day: "2-digit",
  hour: "2-digit",
  minute: "2-digit",
  second: "2-digit",
  // "h23", not hour12: false, which some engines print as "24:05" after midnight.
  hourCycle: "h23",
});

function parse(text: unknown): number {
  return typeof text === "string" ? Date.parse(text) : Number.NaN;
}

/** The date and time in zh-CN with the 24-hour clock, or "未知" for a text that is not a date. */
export function format_login_time(text: unknown): string {
  const time = parse(text);
  return Number.isFinite(time) ? formatter.format(time) : "未知";
}

/** How long until `expires_at`, seen at `now` (milliseconds since the epoch). */
export function describe_expiry(expires_at: unknown, now: number): string {
  const left = parse(expires_at) - now;
  if (!Number.isFinite(left)) return "到期时间未知";
  if (left <= 0) return "已过期";
  if (left >= DAY) return `${Math.ceil(left / DAY)}天后过期`;
  if (left >= HOUR) return `${Math.ceil(left / HOUR)}小时后过期`;
  if (left >= MINUTE) return `${Math.ceil(left / MINUTE)}分钟后过期`;
  return "即将过期";
}
