process.env.TZ = "Asia/Shanghai";
import { describe, expect, it } from "vitest";
import { format_bubble_time, format_conversation_time, format_day_label, format_pin_event_time, same_local_day } from "./conversation-time";

// Wednesday 2026-12-16 10:00 in Shanghai (UTC+8).
const NOW = "2026-12-16T02:00:00Z";

describe("format_conversation_time", () => {
  it.each([
    ["today after midnight", "2026-12-15T16:05:00Z", "00:05"],
    ["today, later than now", "2026-12-16T09:30:00Z", "17:30"],
    ["just before midnight is yesterday", "2026-12-15T15:59:00Z", "昨天"],
    ["two days ago", "2026-12-14T02:00:00Z", "周一"],
    ["six days ago", "2026-12-10T02:00:00Z", "周四"],
    ["a Wednesday a week ago", "2026-12-09T02:00:00Z", "12月9日"],
    ["this year", "2026-01-02T02:00:00Z", "1月2日"],
    ["older", "2025-12-31T15:00:00Z", "2025/12/31"],
    ["invalid", "not a time", ""],
    ["empty", "", ""],
  ])("%s", (_name, value, expected) => {
    expect(format_conversation_time(value, NOW, "zh-CN")).toBe(expected);
  });

  it("keeps each locale's form of the time of day, in any order", () => {
    const at = "2026-12-16T12:17:00Z";
    for (const [locale, expected] of [["zh-CN", "20:17"], ["en-US", "08:17 PM"], ["zh-CN", "20:17"]] as const) {
      expect(format_conversation_time(at, NOW, locale)).toBe(expected);
      expect(format_conversation_time(at, NOW, locale)).toBe(new Date(at).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" }));
    }
  });

  it("names Wednesday", () => {
    expect(format_conversation_time("2026-12-09T02:00:00Z", "2026-12-12T02:00:00Z")).toBe("周三");
  });
});

describe("format_day_label and local days", () => {
  it.each([
    ["2026-12-15T16:00:00Z", "今天"],
    ["2026-12-15T15:59:59Z", "昨天"],
    ["2026-12-14T01:00:00Z", "前天"],
    ["2026-12-13T01:00:00Z", "12月13日"],
    ["2025-03-01T01:00:00Z", "3月1日"],
    ["garbage", ""],
  ])("%s → %s", (value, expected) => {
    expect(format_day_label(value, NOW)).toBe(expected);
  });

  it("splits days at local, not UTC, midnight", () => {
    expect(same_local_day("2026-12-15T15:59:59Z", "2026-12-15T16:00:00Z")).toBe(false);
    expect(same_local_day("2026-12-15T16:00:00Z", "2026-12-16T15:59:00Z")).toBe(true);
    expect(same_local_day("x", "x")).toBe(false);
  });

  it("writes bubble times on the 24-hour clock", () => {
    expect(format_bubble_time("2026-12-16T13:07:00Z")).toBe("21:07");
    expect(format_bubble_time("2026-12-15T16:03:00Z")).toBe("00:03");
    expect(format_bubble_time("nope")).toBe("");
  });
});

describe("format_pin_event_time", () => {
  it.each([
    ["today", "2026-12-15T16:05:00Z", "00:05"],
    ["today in the evening", "2026-12-16T12:17:00Z", "20:17"],
    ["yesterday", "2026-12-15T15:59:00Z", "昨天 23:59"],
    ["3 days ago", "2026-12-13T01:02:00Z", "周日 09:02"],
    ["this year", "2026-03-04T02:00:00Z", "3月4号 10:00"],
    ["last year", "2025-12-31T15:00:00Z", "2025年12月31号 23:00"],
    ["invalid", "not a time", ""],
  ])("%s", (_name, value, expected) => {
    expect(format_pin_event_time(value, NOW)).toBe(expected);
  });
});
