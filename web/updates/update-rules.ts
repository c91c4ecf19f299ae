// What the update notice shows, derived from its state at every render. Nothing here throws: a
// malformed version reads as no offer (the check and the run report it themselves).
import { installer_for, is_newer_version, type Artifact, type Manifest, type UpdateProgress, type UpdateStatus } from "./manifest";

/** The settings page's version row asks for a manual check with this window event. */
export const UPDATE_CHECK_EVENT = "quorvin-check-update";

export interface UpdateFlags {
  supportsResourceUpdate?: boolean;
  requireInstallerUpdate?: boolean;
}

export interface UpdateNoticeState {
  manifest: Manifest | null;
  status: UpdateStatus | null;
  message: string;
  checking: boolean;
  updating: boolean;
  progress: UpdateProgress | null;
  installer_ready_key: string;
  dismissed_key: string;
  forced_open: boolean;
  blocker: string | null;
  tasks_first: boolean;
}

export const initial_update_state: UpdateNoticeState = {
  manifest: null,
  status: null,
  message: "",
  checking: false,
  updating: false,
  progress: null,
  installer_ready_key: "",
  dismissed_key: "",
  forced_open: false,
  blocker: null,
  tasks_first: false,
};

export interface UpdateOffer {
  served_version: string;
  resource_available: boolean;
  installer_entry: Artifact | null;
  installer_available: boolean;
  offer: boolean;
  offer_key: string;
  failed_offer: boolean;
  installer_required: boolean;
}

export const installer_key = (entry: Artifact) => `${entry.appVersion ?? ""}:${entry.sha256}`;

export function derive_offer(state: UpdateNoticeState, built_res_version: string, flags: UpdateFlags): UpdateOffer {
  const { manifest, status } = state;
  const served_version = status?.resVersion ?? built_res_version;
  const resource_available = flags.supportsResourceUpdate !== false && manifest !== null && is_newer_version(manifest.resVersion, served_version);
  const installer_entry = status ? installer_for(manifest, status.platform) : null;
  const installer_available = installer_entry !== null && is_newer_version(installer_entry.appVersion, status?.appVersion);
  return {
    served_version,
    resource_available,
    installer_entry,
    installer_available,
    offer: resource_available || installer_available,
    offer_key: manifest ? `${manifest.resVersion}:${installer_entry?.appVersion ?? ""}` : "",
    failed_offer: manifest !== null && (status?.failedVersions ?? []).includes(manifest.resVersion),
    installer_required: flags.requireInstallerUpdate !== false && installer_available,
  };
}

export function notice_open(enabled: boolean, state: UpdateNoticeState, offer: UpdateOffer): boolean {
  if (!enabled) return false;
  if (state.updating || state.forced_open) return true;
  if (!offer.offer || offer.offer_key === state.dismissed_key) return false;
  return !(offer.installer_required && state.tasks_first);
}

export const LOW_VERSION_TEXT = "当前应用版本较低，请更新以获得最佳体验。继续使用旧版本，部分新功能可能会受到限制。";
export const FAILED_OFFER_TEXT = "此资源版本曾启动失败，已保留可用版本，请等待修复版本";
export const OFFER_TEXT = "发现新版本，请立即更新以获得最佳体验。";

export function status_text(state: UpdateNoticeState, offer: UpdateOffer): string {
  if (state.message) return state.message;
  if (state.checking) return "正在检查更新…";
  if (offer.installer_required) return LOW_VERSION_TEXT;
  if (offer.failed_offer && !offer.installer_available) return FAILED_OFFER_TEXT;
  if (offer.offer) return OFFER_TEXT;
  return "已是最新版本";
}

const MIB = 1_048_576;

/** "25% · 5.0 / 20.0 MB": the whole percent rounded down and at most 100; 0 % of nothing. */
export function progress_text(progress: UpdateProgress): string {
  const { downloadedBytes: done, totalBytes: total } = progress;
  const percent = total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0;
  return `${percent}% · ${(done / MIB).toFixed(1)} / ${(total / MIB).toFixed(1)} MB`;
}

export function update_button_text(state: UpdateNoticeState, offer: UpdateOffer): string {
  if (state.updating) {
    switch (state.progress?.phase) {
      case "downloading":
        return "正在下载…";
      case "verifying":
        return "正在校验…";
      case "extracting":
        return "正在解压…";
      default:
        return "正在处理…";
    }
  }
  const ready = offer.installer_entry !== null && state.installer_ready_key === installer_key(offer.installer_entry);
  return ready && offer.installer_available ? "重新打开安装程序" : "立即更新";
}

/** The update button is held back for a version that failed once, unless an installer is newer. */
export function update_button_disabled(state: UpdateNoticeState, offer: UpdateOffer): boolean {
  return state.updating || state.checking || (offer.failed_offer && !offer.installer_available && offer.resource_available);
}

/** The offer the user saw differs from the fresh one in what would be installed. */
export function offer_changed(shown: Manifest | null, fresh: Manifest, platform: string | undefined): boolean {
  if (!shown || shown.resVersion !== fresh.resVersion) return true;
  const before = installer_for(shown, platform);
  const after = installer_for(fresh, platform);
  if (!before || !after) return before !== after;
  return before.appVersion !== after.appVersion || before.sha256 !== after.sha256 || before.url !== after.url;
}

/** The status line while a download reports `phase`. */
export function download_message(phase: string, installer: boolean): string {
  if (installer) {
    if (phase === "verifying") return "正在校验安装包…";
    if (phase === "ready") return "安装包已准备好";
    return "正在下载安装包…";
  }
  if (phase === "verifying") return "正在校验资源包…";
  if (phase === "extracting") return "正在解压资源包…";
  if (phase === "ready") return "资源包已准备好";
  return "正在下载资源包…";
}
