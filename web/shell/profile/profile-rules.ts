// The profile page's rules: which rows show, the header, the version row, the cache size text
// and the reaction list's drag geometry.

import { updates_enabled } from "../../updates/build-info";

export type ProfileMode = "me" | "settings";

const number_format = new Intl.NumberFormat("zh-CN", { maximumFractionDigits: 2 });

/** Bytes as "0.98 KB", "1.5 MB" or "1 GB" (KB below 1024 KB, MB below 1024 MB). */
export function format_cache_size(bytes: number): string {
  const kb = bytes / 1024;
  if (kb >= 1024 * 1024) return `${number_format.format(kb / (1024 * 1024))} GB`;
  if (kb >= 1024) return `${number_format.format(kb / 1024)} MB`;
  return `${number_format.format(kb)} KB`;
}

export type SettingsRow = "version" | "theme" | "notifications" | "sounds" | "send-key" | "file-receive" | "capture-shortcut" | "app-lock" | "data-cache";

/** The rows of "settings" mode in order: no send key on touch-only devices, capture and cache only in the shell. */
export function settings_rows(where: { shell: boolean; touchOnly: boolean }): SettingsRow[] {
  const rows: SettingsRow[] = ["version", "theme", "notifications", "sounds"];
  if (!where.touchOnly) rows.push("send-key");
  rows.push("file-receive");
  if (where.shell) rows.push("capture-shortcut");
  rows.push("app-lock");
  if (where.shell) rows.push("data-cache");
  return rows;
}

/** The header shows in "settings" mode or while reconnecting; its heading only in "settings" mode. */
export function profile_header(mode: ProfileMode, reconnecting: boolean): { shown: boolean; heading: boolean } {
  return { shown: mode === "settings" || reconnecting, heading: mode === "settings" };
}

export { UPDATE_CHECK_EVENT } from "../../updates/update-rules";
export const DEV_BUILD_TOOLTIP = "开发模式不检查线上更新";

/** The version row checks for updates only where the update notice runs at all. */
export const version_row_enabled = updates_enabled;

/** The text of the data-cache row's value. */
export function data_cache_value(status: "loading" | "ready" | "unsupported" | "error", size: number | null): string {
  if (status === "unsupported") return "请更新桌面端";
  if (status === "error") return "点击重试";
  return size === null ? "计算中…" : format_cache_size(size);
}

export const DRAG_THRESHOLD = 4;
export const EDGE_DISTANCE = 28;
export const EDGE_SCROLL_STEP = 6;

/** Scroll per animation frame while dragging: up near the top edge, down near the bottom. */
export function edge_scroll(pointer_y: number, list: { top: number; bottom: number }): number {
  if (pointer_y - list.top < EDGE_DISTANCE) return -EDGE_SCROLL_STEP;
  if (list.bottom - pointer_y < EDGE_DISTANCE) return EDGE_SCROLL_STEP;
  return 0;
}

/** The drop target: the first item whose vertical middle lies below the pointer, or null (the end). */
export function drop_target<T extends { key: string; top: number; height: number }>(items: readonly T[], pointer_y: number): string | null {
  return items.find((item) => item.top + item.height / 2 > pointer_y)?.key ?? null;
}
