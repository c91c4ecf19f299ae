import { describe, expect, it } from "vitest";
import { NotificationTimers } from "./notification-timers";

const card = (conversationId: string, id = `${conversationId}-1`) => ({ id, conversationId });

describe("NotificationTimers", () => {
  it.each([
    ["hovered at 5 s, released at 15 s", 5_000, 15_000, 2_000],
    ["hovered at 1 s, released at 15 s", 1_000, 15_000, 5_000],
    ["hovered at 7 s (already due), released at 8 s", 7_000, 8_000, 2_000],
  ])("%s → %i ms left", (_name, hover, release, left) => {
    const timers = new NotificationTimers();
    timers.sync([card("a")], 0);
    timers.set_paused(true, hover);
    expect(timers.next_delay(hover + 100)).toBeNull();
    expect(timers.take_expired(release - 1)).toEqual([]);
    timers.set_paused(false, release);
    expect(timers.next_delay(release)).toBe(left);
    expect(timers.take_expired(release + left - 1)).toEqual([]);
    expect(timers.take_expired(release + left)).toEqual(["a-1"]);
    expect(timers.next_delay(release + left)).toBeNull();
  });

  it("a replaced card restarts at 6 s while the others keep theirs; a card gone takes its timer along", () => {
    const timers = new NotificationTimers();
    timers.sync([card("a"), card("b")], 0);
    timers.sync([card("a"), card("b", "b-2")], 4_000);
    expect(timers.next_delay(4_000)).toBe(2_000);
    expect(timers.take_expired(6_000)).toEqual(["a-1"]);
    expect(timers.next_delay(6_000)).toBe(4_000);
    expect(timers.take_expired(10_000)).toEqual(["b-2"]);
    timers.sync([card("c")], 11_000);
    timers.sync([], 12_000);
    expect(timers.next_delay(12_000)).toBeNull();
  });

  it("three staggered cards expire one by one, each 6 s after its arrival; nothing expires while paused", () => {
    const timers = new NotificationTimers();
    timers.sync([card("a")], 0);
    timers.sync([card("a"), card("b")], 1_000);
    timers.sync([card("a"), card("b"), card("c")], 2_500);
    const expired: [number, string[]][] = [];
    for (let now = 0; now <= 9_000; now += 500) {
      const ids = timers.take_expired(now);
      if (ids.length > 0) expired.push([now, ids]);
    }
    expect(expired).toEqual([
      [6_000, ["a-1"]],
      [7_000, ["b-1"]],
      [8_500, ["c-1"]],
    ]);

    const held = new NotificationTimers();
    held.sync([card("a")], 0);
    held.set_paused(true, 1_000);
    held.set_paused(true, 50_000);
    expect(held.take_expired(60_000)).toEqual([]);
    held.set_paused(false, 60_000);
    expect(held.next_delay(60_000)).toBe(5_000);
  });
});
