import { describe, expect, it } from "vitest";
import type { Manifest, UpdateStatus } from "./manifest";
import { derive_offer, initial_update_state, notice_open, offer_changed, progress_text, status_text, type UpdateNoticeState } from "./update-rules";

const status = (over: Partial<UpdateStatus> = {}): UpdateStatus => ({
  appVersion: "0.2.7",
  resVersion: "26.2.15",
  stagedVersion: null,
  failedVersions: [],
  environment: "production",
  platform: "linux-x86_64",
  ...over,
});
const manifest = (resVersion: string, installers: Manifest["installers"] = {}): Manifest => ({ schemaVersion: 1, resVersion, resources: {}, installers });
const deb = (appVersion: string, sha256 = "a".repeat(64)) => ({ url: "https://u.example/q.deb", sha256, size: 10, appVersion });
const state = (over: Partial<UpdateNoticeState>): UpdateNoticeState => ({ ...initial_update_state, ...over });

describe("progress text", () => {
  it.each([
    [5_242_880, 20_971_520, "25% · 5.0 / 20.0 MB"],
    [0, 0, "0% · 0.0 / 0.0 MB"],
    [30_000_000, 20_971_520, "100% · 28.6 / 20.0 MB"],
    [20_971_519, 20_971_520, "99% · 20.0 / 20.0 MB"],
  ])("%d of %d → %s", (done, total, text) => {
    expect(progress_text({ phase: "downloading", downloadedBytes: done, totalBytes: total })).toBe(text);
  });
});

describe("the offer", () => {
  it.each([
    ["a newer bundle", state({ manifest: manifest("26.3.0"), status: status() }), { offer: true, offer_key: "26.3.0:", installer_required: false }, "发现新版本，请立即更新以获得最佳体验。"],
    ["the same bundle", state({ manifest: manifest("26.2.15"), status: status() }), { offer: false, offer_key: "26.2.15:" }, "已是最新版本"],
    ["a newer installer", state({ manifest: manifest("26.2.15", { "linux-x86_64": deb("0.3.0") }), status: status() }), { offer: true, offer_key: "26.2.15:0.3.0", installer_required: true }, "当前应用版本较低，请更新以获得最佳体验。继续使用旧版本，部分新功能可能会受到限制。"],
    ["an installer of another platform", state({ manifest: manifest("26.2.15", { "windows-x86_64": deb("0.3.0") }), status: status() }), { offer: false, installer_entry: null }, "已是最新版本"],
    ["a failed bundle", state({ manifest: manifest("26.3.0"), status: status({ failedVersions: ["26.3.0"] }) }), { offer: true, failed_offer: true }, "此资源版本曾启动失败，已保留可用版本，请等待修复版本"],
    // A malformed version reaching the notice reads as no offer instead of breaking every render.
    ["a malformed served version", state({ manifest: manifest("26.3.0"), status: status({ resVersion: "26.2" }) }), { offer: false, resource_available: false }, "已是最新版本"],
    ["a malformed program version", state({ manifest: manifest("26.2.15", { "linux-x86_64": deb("0.3.0") }), status: status({ appVersion: "zero" }) }), { offer: false, installer_available: false }, "已是最新版本"],
    ["no status yet: the build's version counts", state({ manifest: manifest("26.3.0") }), { served_version: "26.2.15", offer: true, installer_entry: null }, "发现新版本，请立即更新以获得最佳体验。"],
  ])("%s", (_name, given, expected, text) => {
    const offer = derive_offer(given, "26.2.15", {});
    expect(offer).toMatchObject(expected);
    expect(status_text(given, offer)).toBe(text);
  });

  it("counts no bundle offer for an adapter without bundle updates, and no required installer for one that refuses them", () => {
    const given = state({ manifest: manifest("26.3.0", { "linux-x86_64": deb("0.3.0") }), status: status() });
    expect(derive_offer(given, "26.2.15", { supportsResourceUpdate: false })).toMatchObject({ resource_available: false, offer: true });
    expect(derive_offer(given, "26.2.15", { requireInstallerUpdate: false })).toMatchObject({ installer_required: false, offer: true });
  });

  it("stays closed for a dismissed offer and while pending work comes first, open while forced or updating", () => {
    const base = state({ manifest: manifest("26.2.15", { "linux-x86_64": deb("0.3.0") }), status: status() });
    const offer = derive_offer(base, "26.2.15", {});
    expect(notice_open(true, base, offer)).toBe(true);
    expect(notice_open(false, base, offer)).toBe(false);
    expect(notice_open(true, { ...base, dismissed_key: "26.2.15:0.3.0" }, offer)).toBe(false);
    expect(notice_open(true, { ...base, tasks_first: true }, offer)).toBe(false);
    expect(notice_open(true, { ...base, tasks_first: true, updating: true }, offer)).toBe(true);
    expect(notice_open(true, { ...base, dismissed_key: "26.2.15:0.3.0", forced_open: true }, offer)).toBe(true);
  });
});

describe("a changed offer", () => {
  const shown = manifest("26.3.0", { "linux-x86_64": deb("0.3.0") });
  it.each([
    ["nothing shown before", null, shown, true],
    ["the same offer", shown, manifest("26.3.0", { "linux-x86_64": deb("0.3.0") }), false],
    ["another bundle", shown, manifest("26.3.1", { "linux-x86_64": deb("0.3.0") }), true],
    ["another installer digest", shown, manifest("26.3.0", { "linux-x86_64": deb("0.3.0", "b".repeat(64)) }), true],
    ["an installer gone", shown, manifest("26.3.0"), true],
    ["another platform's installer changed", shown, manifest("26.3.0", { "linux-x86_64": deb("0.3.0"), "windows-x86_64": deb("0.4.0") }), false],
  ])("%s: %s", (_name, before, after, changed) => expect(offer_changed(before, after, "linux-x86_64")).toBe(changed));
});
