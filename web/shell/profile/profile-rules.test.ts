import { describe, expect, it } from "vitest";
import { drop_target, edge_scroll, format_cache_size, profile_header, settings_rows, version_row_enabled } from "./profile-rules";

describe("profile page rules", () => {
  it.each([
    [0, "0 KB"],
    [1_000, "0.98 KB"],
    [1_536, "1.5 KB"],
    [1_048_576, "1 MB"],
    [1_073_741_824, "1 GB"],
    [5_000_000_000, "4.66 GB"],
  ])("format_cache_size(%d) = %s", (bytes, text) => {
    expect(format_cache_size(bytes)).toBe(text);
  });

  it.each([
    [{ shell: true, touchOnly: false }, ["version", "theme", "notifications", "sounds", "send-key", "file-receive", "capture-shortcut", "app-lock", "data-cache"]],
    [{ shell: false, touchOnly: false }, ["version", "theme", "notifications", "sounds", "send-key", "file-receive", "app-lock"]],
    [{ shell: false, touchOnly: true }, ["version", "theme", "notifications", "sounds", "file-receive", "app-lock"]],
  ])("settings rows for %o", (where, rows) => {
    expect(settings_rows(where)).toEqual(rows);
  });

  it("shows the header's heading only in settings mode, the header while reconnecting", () => {
    expect(profile_header("me", false)).toEqual({ shown: false, heading: false });
    expect(profile_header("me", true)).toEqual({ shown: true, heading: false });
    expect(profile_header("settings", false)).toEqual({ shown: true, heading: true });
  });

  it.each([
    [{ environment: "development", manifestUrl: "https://u.example/manifest.json" }, false],
    [{ environment: "production", manifestUrl: "" }, false],
    [{ environment: "production", manifestUrl: "https://u.example/manifest.json" }, true],
  ])("version row for %o enabled: %s", (build, enabled) => {
    expect(version_row_enabled(build)).toBe(enabled);
  });

  it("scrolls 6 px near an edge and drops before the first item whose middle is below the pointer", () => {
    const list = { top: 100, bottom: 400 };
    expect([edge_scroll(110, list), edge_scroll(250, list), edge_scroll(390, list)]).toEqual([-6, 0, 6]);
    const items = ["a", "b", "c"].map((key, i) => ({ key, top: 100 + i * 40, height: 40 }));
    expect([drop_target(items, 105), drop_target(items, 125), drop_target(items, 185), drop_target(items, 300)]).toEqual(["a", "b", "c", null]);
  });
});
