// An updater in memory for the notice's tests: a manifest and a status the test changes, every
// operation recorded, downloads that report progress and stage what they fetched.
// Test-only: shipped code never imports this module.
import type { Manifest, UpdateProgress, UpdateStatus } from "./manifest";
import type { UpdateAdapter } from "./update-adapter";

export const fake_sha = "ab".repeat(32);

export function fake_manifest(resVersion: string, installers: Manifest["installers"] = {}): Manifest {
  return {
    schemaVersion: 1,
    resVersion,
    resources: { desktop: { url: `https://u.example/${resVersion}.zip`, sha256: fake_sha, size: 20_971_520 } },
    installers,
    notes: "",
  };
}

export const fake_installer = (appVersion: string, sha256 = fake_sha) => ({
  url: `https://u.example/quorvin-${appVersion}.deb`,
  sha256,
  size: 20_971_520,
  appVersion,
  format: "deb",
});

export class FakeUpdater implements UpdateAdapter {
  /** What `check` answers. */
  offered: unknown = fake_manifest("26.2.15");
  /** What `status` answers; downloads stage and an apply serves what they fetched. */
  current: UpdateStatus = {
    appVersion: "0.2.7",
    resVersion: "26.2.15",
    stagedVersion: null,
    failedVersions: [],
    environment: "production",
    platform: "linux-x86_64",
  };
  /** The progress each download reports, in order. */
  progress: UpdateProgress[] = [
    { phase: "downloading", downloadedBytes: 5_242_880, totalBytes: 20_971_520 },
    { phase: "verifying", downloadedBytes: 20_971_520, totalBytes: 20_971_520 },
    { phase: "ready", downloadedBytes: 20_971_520, totalBytes: 20_971_520 },
  ];
  readonly calls: string[] = [];
  /** A rejection text per operation. */
  fail: Partial<Record<string, string>> = {};
  /** A promise an operation waits for before it answers. */
  hold: Partial<Record<string, Promise<void>>> = {};
  supportsResourceUpdate?: boolean;
  requireInstallerUpdate?: boolean;

  async #op(name: string): Promise<void> {
    this.calls.push(name);
    const held = this.hold[name];
    if (held) await held;
    const failure = this.fail[name];
    if (failure !== undefined) throw failure;
  }

  count(name: string): number {
    return this.calls.filter((call) => call === name).length;
  }

  async status(): Promise<UpdateStatus> {
    await this.#op("status");
    return structuredClone(this.current);
  }

  async check(): Promise<Manifest> {
    await this.#op("check");
    return structuredClone(this.offered) as Manifest;
  }

  async download(on_progress: (progress: UpdateProgress) => void): Promise<void> {
    await this.#op("download");
    for (const message of this.progress) on_progress(message);
    this.current.stagedVersion = (this.offered as Manifest).resVersion;
  }

  async apply(): Promise<void> {
    await this.#op("apply");
  }

  async healthy(resVersion: string): Promise<void> {
    await this.#op(`healthy ${resVersion}`);
  }

  async download_installer(on_progress: (progress: UpdateProgress) => void): Promise<void> {
    await this.#op("downloadInstaller");
    for (const message of this.progress) on_progress(message);
  }

  async open_installer(): Promise<void> {
    await this.#op("openInstaller");
  }
}
