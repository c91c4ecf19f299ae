// The update notice's behaviour without React: the confirmation, background checks and their
// schedule, blocker polling, the window coordination and the update run. One per page.
import { extend_test_probe } from "../bridge/test-probe";
import { uuid_v4 } from "../bridge/uuid";
import { server_reconnected_event } from "../service/client/events";
import { updates_enabled, type BuildInfo } from "./build-info";
import { compare_versions, installer_for, validate_manifest, type Manifest, type UpdateProgress } from "./manifest";
import { prepare_for_update, update_block_reason } from "./update-guard";
import type { UpdateAdapter } from "./update-adapter";
import { UpdatePeers } from "./update-peers";
import {
  download_message,
  initial_update_state,
  installer_key,
  offer_changed,
  UPDATE_CHECK_EVENT,
  type UpdateNoticeState,
} from "./update-rules";

export const CONFIRM_DELAY_MS = 5_000;
export const CHECK_INTERVAL_MS = 5 * 60_000;
export const CHECK_SPACING_MS = 120_000;
export const RETURN_DELAY_MAX_MS = 30_000;
export const BLOCKER_POLL_MS = 1_000;

export const CHECK_FAILED_TEXT = "无法检查更新，请确认网络后重试";
export const OFFER_CHANGED_TEXT = "更新信息已改变，请确认新版本后重试";

export interface UpdateControllerOptions {
  adapter: UpdateAdapter;
  build: BuildInfo;
  block_reason?: () => string | null;
  prepare?: () => void;
  /** 0 ≤ value < 1, for the delay after a network return. */
  random?: () => number;
}

const error_message = (error: unknown) =>
  typeof error === "string" ? error : error instanceof Error ? error.message : String(error);

export class UpdateController {
  readonly enabled: boolean;
  readonly window_id = uuid_v4();
  #state: UpdateNoticeState = initial_update_state;
  readonly #listeners = new Set<() => void>();
  readonly #adapter: UpdateAdapter;
  readonly #build: BuildInfo;
  readonly #block_reason: () => string | null;
  readonly #prepare: () => void;
  readonly #random: () => number;
  readonly #peers: UpdatePeers;
  #checking = false;
  #updating = false;
  #last_check_at: number | null = null;
  #delayed: ReturnType<typeof setTimeout> | null = null;
  #stops: (() => void)[] = [];
  #healthy_asked = false;
  #checks_done = 0;
  #healthy_calls = 0;

  constructor(options: UpdateControllerOptions) {
    this.#adapter = options.adapter;
    this.#build = options.build;
    this.#block_reason = options.block_reason ?? update_block_reason;
    this.#prepare = options.prepare ?? prepare_for_update;
    this.#random = options.random ?? Math.random;
    this.enabled = updates_enabled(options.build);
    this.#peers = new UpdatePeers({
      environment: options.build.environment,
      window_id: this.window_id,
      busy: () => this.#block_reason() !== null,
      on_updated: () => void this.#other_window_updated(),
    });
  }

  get state(): UpdateNoticeState {
    return this.#state;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  };

  snapshot = (): UpdateNoticeState => this.#state;

  #set(patch: Partial<UpdateNoticeState>): void {
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  start(): void {
    // Program tests wait for the page's own checks before driving the update commands themselves.
    this.#stops.push(
      extend_test_probe({
        updateNotice: () => ({ checksDone: this.#checks_done, checking: this.#checking, updating: this.#updating, confirmations: this.#healthy_calls }),
      }),
    );
    this.#adapter.status().then((status) => this.#set({ status }), () => {});
    const confirm = setTimeout(() => this.#confirm(), CONFIRM_DELAY_MS);
    this.#stops.push(() => clearTimeout(confirm));
    if (!this.enabled) return;

    const interval = setInterval(() => void this.#scheduled_check(), CHECK_INTERVAL_MS);
    const poll = setInterval(() => this.#poll_blocker(), BLOCKER_POLL_MS);
    const on_visible = () => {
      if (document.visibilityState === "visible") void this.#scheduled_check();
    };
    const on_return = () => this.#delayed_check();
    const on_manual = () => {
      this.#set({ tasks_first: false, dismissed_key: "" });
      void this.check_for_update(true, false);
    };
    document.addEventListener("visibilitychange", on_visible);
    window.addEventListener("online", on_return);
    window.addEventListener(server_reconnected_event, on_return);
    window.addEventListener(UPDATE_CHECK_EVENT, on_manual);
    this.#stops.push(() => {
      clearInterval(interval);
      clearInterval(poll);
      if (this.#delayed !== null) clearTimeout(this.#delayed);
      this.#delayed = null;
      document.removeEventListener("visibilitychange", on_visible);
      window.removeEventListener("online", on_return);
      window.removeEventListener(server_reconnected_event, on_return);
      window.removeEventListener(UPDATE_CHECK_EVENT, on_manual);
      this.#peers.stop();
    });
    this.#peers.start();
    void this.#scheduled_check();
  }

  stop(): void {
    for (const stop of this.#stops.splice(0)) stop();
  }

  // The page tells the shell once that it started; a failure is the shell's watchdog's to judge.
  #confirm(): void {
    if (this.#healthy_asked) return;
    this.#healthy_asked = true;
    this.#healthy_calls += 1;
    this.#adapter.healthy(this.#build.resVersion).catch(() => {});
  }

  #poll_blocker(): void {
    const blocker = this.#block_reason();
    if (blocker !== this.#state.blocker || (blocker === null && this.#state.tasks_first)) {
      this.#set(blocker === null ? { blocker, tasks_first: false } : { blocker });
    }
  }

  #scheduled_check(): Promise<Manifest | null> | undefined {
    if (typeof document !== "undefined" && document.visibilityState === "hidden") return;
    if (typeof navigator !== "undefined" && navigator.onLine === false) return;
    if (this.#delayed !== null) return;
    if (this.#last_check_at !== null && Date.now() - this.#last_check_at < CHECK_SPACING_MS) return;
    return this.check_for_update(false, false);
  }

  #delayed_check(): void {
    if (this.#delayed !== null) return;
    this.#delayed = setTimeout(() => {
      this.#delayed = null;
      void this.#scheduled_check();
    }, Math.floor(this.#random() * RETURN_DELAY_MAX_MS));
  }

  async #other_window_updated(): Promise<void> {
    this.#set({ forced_open: true });
    await this.check_for_update(false, false);
    this.#set({ message: "其他窗口已更新，请在方便时刷新此窗口" });
  }

  /** Fetches and checks the manifest; answers it, or null when none is known now. */
  async check_for_update(manual: boolean, forced: boolean): Promise<Manifest | null> {
    if (!this.enabled || (this.#updating && !forced)) return null;
    if (manual) this.#set({ forced_open: true, message: "正在检查更新…" });
    if (this.#checking) return null;
    this.#checking = true;
    this.#last_check_at = Date.now();
    this.#set({ checking: true });
    try {
      const manifest = await this.#adapter.check();
      validate_manifest(manifest, this.#build.environment);
      const status = await this.#adapter.status();
      this.#set({ status, manifest, message: "" });
      return manifest;
    } catch {
      this.#set({ manifest: null, message: CHECK_FAILED_TEXT });
      return null;
    } finally {
      this.#checking = false;
      this.#checks_done += 1;
      this.#set({ checking: false });
    }
  }

  /** "稍后", "确定" or Escape: the current offer stays closed until a manual check. */
  dismiss(offer_key: string): void {
    this.#set({ dismissed_key: offer_key, forced_open: false });
  }

  /** "先处理未完成任务": the notice waits while the blocker lasts. */
  tasks_first(): void {
    if (this.#block_reason() !== null) this.#set({ tasks_first: true, forced_open: false });
  }

  #store_progress(progress: UpdateProgress, installer: boolean): void {
    this.#set({ progress, message: download_message(progress.phase, installer) });
  }

  async run_update(installer_mode: boolean): Promise<void> {
    if (this.#updating || this.#checking) return;
    this.#updating = true;
    const shown = this.#state.manifest;
    let installer_run = false;
    this.#set({ updating: true, message: "", progress: null });
    try {
      const fresh = await this.check_for_update(false, true);
      if (!fresh) throw new Error("无法确认最新更新信息，请稍后重试");
      if (offer_changed(shown, fresh, this.#state.status?.platform)) throw new Error(OFFER_CHANGED_TEXT);
      let status = await this.#adapter.status();
      this.#set({ status });
      const entry = installer_for(fresh, status.platform);
      const installer_newer = entry !== null && compare_versions(entry.appVersion ?? "", status.appVersion) > 0;
      const bundle_newer = this.#adapter.supportsResourceUpdate !== false && compare_versions(fresh.resVersion, status.resVersion) > 0;

      if (entry && (installer_mode || installer_newer)) {
        installer_run = true;
        if (this.#peers.any_busy()) throw new Error("其他窗口仍有未完成任务，请完成后更新应用");
        const key = installer_key(entry);
        const kept = key === this.#state.installer_ready_key;
        this.#set({ installer_ready_key: "", progress: null, message: kept ? "正在检查已下载安装包…" : "正在下载安装包…" });
        await this.#adapter.download_installer((progress) => this.#store_progress(progress, true));
        this.#set({ installer_ready_key: key });
        if (this.#peers.any_busy()) throw new Error("安装包已下载，其他窗口仍有未完成任务，请完成后重试安装");
        this.#prepare();
        const last = this.#state.progress;
        this.#set({
          progress: { phase: "opening", downloadedBytes: last?.downloadedBytes ?? 0, totalBytes: last?.totalBytes ?? 0 },
          message: "正在打开安装程序…",
        });
        await this.#adapter.open_installer();
        this.#set({ message: "已打开系统安装界面，请按提示完成升级。若不小心取消了，可返回此页面重新发起安装。" });
        return;
      }

      if (!bundle_newer) throw new Error("当前没有可用的新资源版本");
      if (status.failedVersions.includes(fresh.resVersion)) throw new Error("此资源版本曾启动失败，请等待修复版本");
      if (status.stagedVersion !== fresh.resVersion) {
        this.#set({ message: "正在下载资源包…" });
        await this.#adapter.download((progress) => this.#store_progress(progress, false));
        status = await this.#adapter.status();
        this.#set({ status, message: "正在应用更新…" });
      }
      if (this.#peers.any_busy()) throw new Error("其他窗口仍有未完成任务，请完成后更新");
      this.#prepare();
      await this.#adapter.apply();
      this.#peers.updated();
    } catch (error) {
      // A finished installer stays shown (the next run checks the kept file); a bundle's
      // progress goes, since a staged bundle is applied without another download.
      const phase = this.#state.progress?.phase;
      const keep = installer_run && (phase === "ready" || phase === "opening");
      // The notice stays open on the error even when the failed check took the offer away.
      this.#set({ progress: keep ? this.#state.progress : null, message: error_message(error), forced_open: true });
    } finally {
      this.#updating = false;
      this.#set({ updating: false });
    }
  }

  /** Test hook: the coordination, to read the windows heard from. */
  get peers(): UpdatePeers {
    return this.#peers;
  }
}
