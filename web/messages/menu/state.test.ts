import { describe, expect, it } from "vitest";
import type { MessageMenuAction } from "./actions";
import { can_open_menu, open_menu_state, refresh_menu_state } from "./state";
import type { PendingTextMessage } from "../model/records";
import { message } from "../model/test-records";

const entry = (label: string): MessageMenuAction => ({ label, run: () => {} });

describe("menu state", () => {
  it.each([
    ["an accepted message", message(), { selecting: false, dragging: false }, true],
    ["a text still being sent", { ...message(), sendState: "sending", sendError: "" } as PendingTextMessage, { selecting: false, dragging: false }, false],
    ["selection mode", message(), { selecting: true, dragging: false }, false],
    ["a drag selection", message(), { selecting: false, dragging: true }, false],
  ])("opens for %s: %s", (_, m, blockers, expected) => expect(can_open_menu(m, blockers)).toBe(expected));

  it("refreshes the entries and closes when none remains, or the message was recalled, changed its text or is gone", () => {
    let labels = ["复制", "撤回"];
    const m = message({ text: "原文" });
    const state = open_menu_state({ x: 1, y: 2, hasFile: false, message: m, provider: () => labels.map(entry) }, 7)!;
    expect(state).toMatchObject({ menuId: 7, id: "m1", text: "原文", recalledAt: null });
    labels = ["复制"];
    expect(refresh_menu_state(state, m)?.actions.map((a) => a.label)).toEqual(["复制"]);
    expect(refresh_menu_state(state, { ...m, recalledAt: "2026-01-01T00:00:00.000Z", text: null })).toBeNull();
    expect(refresh_menu_state(state, { ...m, text: "改过" })).toBeNull();
    expect(refresh_menu_state(state, undefined)).toBeNull();
    labels = [];
    expect(refresh_menu_state(state, m)).toBeNull();
    expect(open_menu_state({ x: 1, y: 2, hasFile: false, message: m, provider: () => [] }, 8)).toBeNull();
  });
});
