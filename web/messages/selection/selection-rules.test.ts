import { afterEach, expect, it } from "vitest";
import { overlay_mark_deleted, overlay_reset } from "../menu/message-overlay";
import { message as test_message } from "../model/test-records";
import { is_selectable } from "./selection-rules";

afterEach(() => overlay_reset(null));

it.each([
  ["an accepted message", {}, true],
  ["a pending one", { sendState: "sending" as const }, false],
  ["a failed one", { sendState: "failed" as const }, false],
  ["a notice (id equals its client id)", { id: "n1", clientMessageId: "n1" }, false],
  ["one without id", { id: "" }, false],
])("%s: %s", (_name, change, selectable) => {
  expect(is_selectable({ ...test_message(), ...change })).toBe(selectable);
});

it("a deleted message is not selectable", () => {
  overlay_reset("u1");
  const m = test_message();
  overlay_mark_deleted([m.id]);
  expect(is_selectable(m)).toBe(false);
});
