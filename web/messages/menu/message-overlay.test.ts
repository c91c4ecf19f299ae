import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { monotonic_now, on_server_clock_jump, record_server_time, reset_server_clock, server_now } from "../../service/client/clock";
import { MessageOverlayState, type OverlayDeps, type OverlayRetention } from "./message-overlay";
import { message } from "../model/test-records";

const START = Date.parse("2026-03-01T12:00:00.000Z");
const iso = (ms: number) => new Date(ms).toISOString();
const entry = (overrides: Partial<OverlayRetention> = {}): OverlayRetention => ({
  id: "m1",
  conversationId: "c1",
  expiresAt: iso(START + 5_000),
  retentionVersion: "1",
  deleted: false,
  ...overrides,
});

let visible: boolean;
let pass_requests: (() => void)[];

function overlay(deps: Partial<OverlayDeps> = {}): MessageOverlayState {
  return new MessageOverlayState({
    now: () => Date.now(),
    setTimeout: (callback, ms) => setTimeout(callback, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    visible: () => visible,
    listen: (pass) => {
      pass_requests.push(pass);
      return () => {};
    },
    ...deps,
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
  visible = true;
  pass_requests = [];
});
afterEach(() => {
  vi.useRealTimers();
  reset_server_clock();
});

describe("MessageOverlayState expiry", () => {
  it("an expiry passing on screen fades; one passing while hidden, or an already-expired load, does not", () => {
    const o = overlay();
    const seen: number[] = [];
    o.subscribe(() => seen.push(o.version));
    o.apply_retention([entry(), entry({ id: "hidden", expiresAt: iso(START + 6_000) }), entry({ id: "old", expiresAt: iso(START - 60_000) })]);
    expect(o.is_gone(message({ id: "old" }))).toBe(true);
    expect(o.should_fade("old")).toBe(false);
    expect(o.is_gone(message({ id: "m1" }))).toBe(false);
    expect(o.should_fade("m1")).toBe(true);
    vi.advanceTimersByTime(5_000);
    expect(o.expired_entries().map((e) => [e.id, e.animate])).toEqual([["old", false], ["m1", true]]);
    visible = false;
    vi.advanceTimersByTime(1_000);
    expect(o.should_fade("hidden")).toBe(false);
    expect(o.should_fade("m1")).toBe(true);
    expect(seen.length).toBe(3);
  });

  it("a known live entry that is deleted while visible fades; local deletions are gone and fade", () => {
    const o = overlay();
    o.apply_retention([entry({ expiresAt: null })]);
    o.apply_retention([entry({ expiresAt: null, retentionVersion: "2", deleted: true })]);
    expect(o.expired_entries()).toEqual([{ ...entry({ expiresAt: null, retentionVersion: "2", deleted: true }), animate: true }]);
    o.mark_deleted(["m9"]);
    expect(o.is_gone(message({ id: "m9", expiresAt: null }))).toBe(true);
    expect(o.should_fade("m9")).toBe(true);
  });

  it("local deletions of many ids of any shape: each is gone once marked, marking again changes nothing", () => {
    const o = overlay();
    const ids = ["", "x", "xy", "yx", ...Array.from({ length: 10_000 }, (_, i) => `00000000-0000-4000-8000-${i.toString(16).padStart(12, "0")}`)];
    const seen: number[] = [];
    o.subscribe(() => seen.push(o.version));
    o.mark_deleted(ids.slice(0, 5_000));
    expect([o.is_gone(message({ id: "xy", expiresAt: null })), o.is_gone(message({ id: ids.at(-1)!, expiresAt: null }))]).toEqual([true, false]);
    o.mark_deleted(ids);
    o.mark_deleted(ids.slice(100, 200));
    expect(seen).toHaveLength(2);
    expect(ids.every((id) => o.is_gone(message({ id, expiresAt: null })))).toBe(true);
    expect(o.is_gone(message({ id: "00000000-0000-4000-8000-x", expiresAt: null }))).toBe(false);
  });

  it("an expiry in the year 9999 does not fire: the timer's delay is clamped", () => {
    const delays: number[] = [];
    const o = overlay({ setTimeout: (callback, ms) => (delays.push(ms), setTimeout(callback, ms)) });
    o.apply_retention([entry({ expiresAt: "9999-12-31T23:59:59.000Z" })]);
    expect(delays).toEqual([2_147_483_647]);
    vi.advanceTimersByTime(10_000);
    expect(o.expired_entries()).toEqual([]);
    expect(o.is_gone(message())).toBe(false);
  });
});

describe("MessageOverlayState versions, recalls and lifetime", () => {
  it("a lower version is ignored, an equal one only where allowed; deleted stays", () => {
    const o = overlay();
    o.apply_retention([entry({ retentionVersion: "5", expiresAt: null })]);
    o.apply_retention([entry({ retentionVersion: "4" })]);
    expect(o.apply(message()).expiresAt).toBeNull();
    o.ingest([message({ expiresAt: iso(START + 1_000), retentionVersion: "5" })]);
    expect(o.apply(message()).expiresAt).toBeNull();
    o.apply_retention([entry({ retentionVersion: "5", deleted: true })]);
    o.apply_retention([entry({ retentionVersion: "10", deleted: false, expiresAt: null })]);
    expect(o.is_gone(message({ expiresAt: null }))).toBe(true);
    expect(o.apply(message({ expiresAt: undefined }))).toMatchObject({ expiresAt: null, retentionVersion: "10" });
  });

  it("takes recalls from ingested messages and applies the recalled form; a mark keeps a known time", () => {
    const o = overlay();
    o.ingest([message({ id: "r", recalledAt: iso(START - 1) })]);
    expect(o.apply(message({ id: "r", text: "secret" }))).toMatchObject({ text: null, recalledAt: iso(START - 1) });
    o.mark_recalled("r");
    expect(o.apply(message({ id: "r" })).recalledAt).toBe(iso(START - 1));
    o.mark_recalled("s");
    expect(o.apply(message({ id: "s" })).recalledAt).toBe(iso(START));
    const plain = message({ id: "p" });
    expect(o.apply(plain)).toBe(plain);
  });

  it("entries untouched for 15 minutes go unless a list holds them; a user change resets", () => {
    const o = overlay();
    o.reset("u1");
    o.apply_retention([entry({ id: "a", expiresAt: null }), entry({ id: "b", expiresAt: null }), entry({ id: "c", expiresAt: iso(START + 60 * 60_000) })]);
    vi.advanceTimersByTime(15 * 60_000 - 1);
    o.retain(["b"]);
    expect(o.apply(message({ id: "a" })).retentionVersion).toBe("1");
    vi.advanceTimersByTime(2);
    o.retain(["b"]);
    expect(o.apply(message({ id: "a" })).retentionVersion).toBeUndefined();
    expect(o.apply(message({ id: "b" })).retentionVersion).toBe("1");
    o.mark_deleted(["d"]);
    o.reset("u1");
    expect(o.is_gone(message({ id: "d" }))).toBe(true);
    o.reset("u2");
    expect(o.is_gone(message({ id: "d" }))).toBe(false);
    expect(o.apply(message({ id: "b" })).retentionVersion).toBeUndefined();
    expect(vi.getTimerCount()).toBe(0);
  });

  it("a service clock jump runs a pass; page events ask for one", () => {
    reset_server_clock();
    const o = overlay({ now: server_now, listen: (pass) => on_server_clock_jump(pass) });
    o.apply_retention([entry({ expiresAt: iso(START + 30 * 60_000) })]);
    expect(o.expired_entries()).toEqual([]);
    record_server_time(iso(START + 31 * 60_000), monotonic_now());
    expect(o.expired_entries().map((e) => e.id)).toEqual(["m1"]);

    const p = overlay();
    p.apply_retention([entry({ expiresAt: iso(START + 1_000) })]);
    expect(pass_requests).toHaveLength(1);
    vi.setSystemTime(START + 2_000);
    pass_requests[0]!();
    expect(p.expired_entries().map((e) => [e.id, e.animate])).toEqual([["m1", false]]);
  });
});
