import { describe, expect, it } from "vitest";
import {
  attachment_click_opens_menu,
  clamp_tile_ratio,
  fit_media,
  highlight_ring,
  insert_mention,
  MenuGuards,
  PressTracker,
  tile_corners,
  upload_drawing,
} from "./bubble-rules";

describe("upload_drawing", () => {
  const record = (status: string, transferred = 25, size = 100, phase?: string) => ({ status, transferred, size, phase });
  it.each([
    ["a placeholder that failed", 1, null, { state: "failed", text: "上传失败", share: null }],
    ["a placeholder at 40 %", 42, null, { state: "uploading", text: "上传中", share: 0.4 }],
    ["a placeholder without progress", 0, null, { state: "uploading", text: "上传中", share: null }],
    ["a failed record", 0, record("失败"), { state: "failed", text: "上传失败", share: 0.25 }],
    ["a paused record", 0, record("已暂停"), { state: "paused", text: "上传已暂停", share: 0.25 }],
    ["an uploading record", 0, record("上传中", 50), { state: "uploading", text: "上传中", share: 0.5 }],
    ["a phase", 0, record("上传中", 0, 100, "正在加密"), { state: "uploading", text: "正在加密", share: 0 }],
    ["a waiting record", 0, record("等待发送", 0, 0), { state: "uploading", text: "等待发送", share: null }],
  ])("%s", (_name, chunks, rec, expected) => {
    expect(upload_drawing(chunks, rec)).toEqual(expected);
  });
});

describe("presses and menu guards", () => {
  it("fires after the hold unless moved more than 10 px or cancelled", () => {
    const press = new PressTracker();
    press.begin(0, 0, 0);
    expect(press.move(6, 8)).toBe(true);
    expect(press.fire()).toBe(true);
    expect(press.fire()).toBe(false);
    press.begin(0, 0, 0);
    expect(press.move(11, 0)).toBe(false);
    expect(press.fire()).toBe(false);
    press.begin(0, 0, 0);
    press.cancel();
    expect(press.fire()).toBe(false);
  });

  it("ignores a context menu within 1.5 s of a touch and swallows clicks after a long press", () => {
    const guards = new MenuGuards();
    expect(guards.context_menu_opens(0, "mouse", false)).toBe(true);
    guards.touched(1000);
    expect(guards.context_menu_opens(2000, "mouse", false)).toBe(false);
    expect(guards.context_menu_opens(2000, "touch", true)).toBe(true);
    expect(guards.context_menu_opens(2500, "mouse", false)).toBe(true);
    guards.long_pressed(3000);
    expect([guards.click_swallowed(4499), guards.click_swallowed(4500)]).toEqual([true, false]);
  });

  const facts = { selecting: false, sent: true, voice: false, previewable: false, downloaded: true, loading: false, failed: false };
  it.each([
    [{}, true],
    [{ selecting: true }, false],
    [{ sent: false }, false],
    [{ voice: true }, false],
    [{ previewable: true }, false],
    [{ downloaded: false }, false],
    [{ loading: true }, false],
    [{ failed: true }, false],
  ])("attachment click %o", (over, expected) => {
    expect(attachment_click_opens_menu({ ...facts, ...over })).toBe(expected);
  });
});

describe("insert_mention", () => {
  it.each([
    ["", 0, 0, { text: "@小林 ", caret: 4 }],
    ["hi there", 3, 3, { text: "hi @小林 there", caret: 7 }],
    ["hi there", 3, 8, { text: "hi @小林 ", caret: 7 }],
    ["hi", 9, 9, { text: "hi@小林 ", caret: 6 }],
  ])("%s [%d, %d]", (text, start, end, expected) => {
    expect(insert_mention(text, start, end, "小林")).toEqual(expected);
  });
  it("refuses to grow past the limit", () => {
    expect(insert_mention("x".repeat(16_381), 0, 0, "小林")).toBeNull();
    expect(insert_mention("x".repeat(16_380), 0, 0, "小林")?.text.length).toBe(16_384);
  });
});

describe("composite tiles and the ring", () => {
  it("clamps tile ratios and rounds only the corners on the bubble's edge", () => {
    expect([clamp_tile_ratio(100, 400), clamp_tile_ratio(400, 100), clamp_tile_ratio(120, 100), clamp_tile_ratio(0, 0)]).toEqual([0.8, 1.5, 1.2, 1]);
    const inner = { left: 0, top: 0, right: 200, bottom: 200 };
    expect(tile_corners({ left: 0.5, top: 0, right: 99, bottom: 99 }, inner, 12)).toEqual([12, 0, 0, 0]);
    expect(tile_corners({ left: 101, top: 101, right: 200.8, bottom: 199.5 }, inner, 12)).toEqual([0, 0, 12, 0]);
    expect(tile_corners({ left: 0, top: 0, right: 200, bottom: 200 }, inner, -2)).toEqual([0, 0, 0, 0]);
  });
  it.each([
    ["a landscape picture", 1200, 900, { width: 360, height: 270 }],
    ["a portrait picture", 900, 1200, { width: 270, height: 360 }],
    ["a small one, never enlarged", 120, 80, { width: 120, height: 80 }],
    ["a sliver keeps a pixel", 10_000, 5, { width: 360, height: 1 }],
    ["an unknown size", 0, 0, { width: 360, height: 360 }],
  ])("fits %s into 360 × 360", (_name, width, height, fitted) => {
    expect(fit_media(width, height)).toEqual(fitted);
  });

  it("dashes min(18 %, 48 px) of the ring and runs length/400 s", () => {
    expect(highlight_ring(200)).toEqual({ dash: 36, gap: 164, seconds: 0.5 });
    expect(highlight_ring(1000)).toEqual({ dash: 48, gap: 952, seconds: 2.5 });
  });
});
