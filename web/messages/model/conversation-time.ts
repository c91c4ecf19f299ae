// Time texts of the conversation view and the conversation list, all in local time.

const WEEKDAYS = ["日", "一", "二", "三", "四", "五", "六"] as const;

export type TimeInput = string | number | Date;

function to_date(value: TimeInput): Date | null {
  if (value === "" || value === null || value === undefined) return null;
  const date = value instanceof Date ? new Date(value.getTime()) : new Date(value);
  return Number.isFinite(date.getTime()) ? date : null;
}

/** Whole local calendar days from `then` to `now` (positive when `then` lies before). */
export function calendar_day_difference(then: Date, now: Date): number {
  const a = Date.UTC(then.getFullYear(), then.getMonth(), then.getDate());
  const b = Date.UTC(now.getFullYear(), now.getMonth(), now.getDate());
  return Math.round((b - a) / 86_400_000);
}

/** True when both times fall on one local calendar day; an unreadable time is never the same day. */
export function same_local_day(a: TimeInput, b: TimeInput): boolean {
  const x = to_date(a);
  const y = to_date(b);
  return x !== null && y !== null && calendar_day_difference(x, y) === 0;
}

const two = (n: number): string => String(n).padStart(2, "0");

/** "HH:MM" on the 24-hour clock; empty for an unreadable time. */
export function format_bubble_time(value: TimeInput): string {
  const date = to_date(value);
  return date ? `${two(date.getHours())}:${two(date.getMinutes())}` : "";
}

// One formatter per locale: WebKit builds a new ICU formatter for every toLocaleTimeString call
// (about 1 ms and 60 KiB of native memory the collector does not see), once per list row.
const time_of_day_formats = new Map<string | undefined, Intl.DateTimeFormat>();
function time_of_day(date: Date, locale: string | undefined): string {
  let format = time_of_day_formats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { hour: "2-digit", minute: "2-digit" });
    time_of_day_formats.set(locale, format);
  }
  return format.format(date);
}

/**
 * The conversation list's and the view's time text: the time of day since local midnight (in the
 * locale's form), "昨天", "周<day>" for two to six days ago, "<M>月<D>日" this year, else "<Y>/<M>/<D>".
 */
export function format_conversation_time(value: TimeInput, now: TimeInput = Date.now(), locale?: string): string {
  const date = to_date(value);
  const today = to_date(now);
  if (!date || !today) return "";
  const days = calendar_day_difference(date, today);
  if (days <= 0) return time_of_day(date, locale);
  if (days === 1) return "昨天";
  if (days <= 6) return `周${WEEKDAYS[date.getDay()]}`;
  if (date.getFullYear() === today.getFullYear()) return `${date.getMonth() + 1}月${date.getDate()}日`;
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}

/** The day divider's text: "今天", "昨天", "前天", else "<M>月<D>日"; empty for an unreadable time. */
export function format_day_label(value: TimeInput, now: TimeInput = Date.now()): string {
  const date = to_date(value);
  const today = to_date(now);
  if (!date || !today) return "";
  const days = calendar_day_difference(date, today);
  if (days === 0) return "今天";
  if (days === 1) return "昨天";
  if (days === 2) return "前天";
  return `${date.getMonth() + 1}月${date.getDate()}日`;
}

/** A request's local date and time, "<Y>/<M>/<D> HH:MM"; empty for an unreadable time. */
export function format_request_time(value: TimeInput): string {
  const date = to_date(value);
  if (!date) return "";
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()} ${format_bubble_time(date)}`;
}

// One 24-hour formatter for every pin event row: a formatter per row would cost WebKit an ICU
// object each time, whose native memory never comes back.
let clock_format: Intl.DateTimeFormat | null = null;
function clock_text(date: Date): string {
  clock_format ??= new Intl.DateTimeFormat("en-GB", { hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
  let hour = "";
  let minute = "";
  for (const part of clock_format.formatToParts(date)) {
    if (part.type === "hour") hour = part.value;
    else if (part.type === "minute") minute = part.value;
  }
  return `${hour.padStart(2, "0")}:${minute.padStart(2, "0")}`;
}

/**
 * A pin event's time: "HH:MM" today, "昨天 HH:MM", "周<day> HH:MM" two to six days ago,
 * "<M>月<D>号 HH:MM" this year, else "<Y>年<M>月<D>号 HH:MM"; empty for an unreadable time.
 */
export function format_pin_event_time(value: TimeInput, now: TimeInput = Date.now()): string {
  const date = to_date(value);
  const today = to_date(now);
  if (!date || !today) return "";
  const clock = clock_text(date);
  const days = calendar_day_difference(date, today);
  if (days <= 0) return clock;
  if (days === 1) return `昨天 ${clock}`;
  if (days <= 6) return `周${WEEKDAYS[date.getDay()]} ${clock}`;
  if (date.getFullYear() === today.getFullYear()) return `${date.getMonth() + 1}月${date.getDate()}号 ${clock}`;
  return `${date.getFullYear()}年${date.getMonth() + 1}月${date.getDate()}号 ${clock}`;
}
