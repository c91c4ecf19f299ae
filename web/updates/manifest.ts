// The update records as the shell hands them over, the version order, and the interface's own
// check of every manifest it receives.

export interface Artifact {
  url: string;
  sha256: string;
  size: number;
  appVersion?: string;
  format?: string;
}

export interface Manifest {
  schemaVersion: number;
  resVersion: string;
  resources: Record<string, Artifact>;
  installers?: Record<string, Artifact> | null;
  notes?: string;
}

export interface UpdateStatus {
  appVersion: string;
  resVersion: string;
  stagedVersion: string | null;
  failedVersions: string[];
  environment: string;
  platform: string;
}

/** "opening" is the interface's own phase while it opens an installer. */
export type UpdatePhase = "downloading" | "verifying" | "extracting" | "ready" | "opening";

export interface UpdateProgress {
  phase: UpdatePhase | string;
  downloadedBytes: number;
  totalBytes: number;
}

export const INVALID_VERSION = "版本格式无效";

const VERSION = /^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/;

function version_parts(text: unknown): [number, number, number] | null {
  if (typeof text !== "string") return null;
  const match = VERSION.exec(text);
  if (!match) return null;
  const parts = [Number(match[1]), Number(match[2]), Number(match[3])] as [number, number, number];
  return parts.every(Number.isSafeInteger) ? parts : null;
}

export function is_valid_version(text: unknown): text is string {
  return version_parts(text) !== null;
}

/** 1, -1 or 0 by the three numbers in order; throws "版本格式无效" for anything else. */
export function compare_versions(a: string, b: string): 1 | -1 | 0 {
  const left = version_parts(a);
  const right = version_parts(b);
  if (!left || !right) throw new Error(INVALID_VERSION);
  for (let i = 0; i < 3; i++) {
    if (left[i]! > right[i]!) return 1;
    if (left[i]! < right[i]!) return -1;
  }
  return 0;
}

/** For what is shown: a malformed version on either side counts as not newer. */
export function is_newer_version(candidate: unknown, base: unknown): boolean {
  if (!is_valid_version(candidate) || !is_valid_version(base)) return false;
  return compare_versions(candidate, base) > 0;
}

const is_object = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

/** Throws the reason a manifest is not usable; the bundles themselves are the shell's to check. */
export function validate_manifest(value: unknown, environment: string): asserts value is Manifest {
  if (!is_object(value) || value.schemaVersion !== 1) throw new Error("更新清单格式不匹配");
  if (!is_valid_version(value.resVersion)) throw new Error(INVALID_VERSION);
  const installers = value.installers;
  if (installers === undefined || installers === null) return;
  if (!is_object(installers)) throw new Error("安装包清单格式无效");
  for (const entry of Object.values(installers)) {
    if (!is_object(entry)) throw new Error("安装包清单格式无效");
    if (!is_valid_version(entry.appVersion)) throw new Error(INVALID_VERSION);
    const url = new URL(String(entry.url));
    const scheme_ok = url.protocol === "https:" || (url.protocol === "http:" && environment === "test");
    if (url.username !== "" || url.password !== "" || !scheme_ok) throw new Error("安装包地址协议无效");
    const size_ok = typeof entry.size === "number" && Number.isSafeInteger(entry.size) && entry.size > 0;
    if (!size_ok || typeof entry.sha256 !== "string" || !/^[0-9a-fA-F]{64}$/.test(entry.sha256)) {
      throw new Error("安装包校验信息无效");
    }
  }
}

/** The installer of the manifest for a platform, or null. */
export function installer_for(manifest: Manifest | null, platform: string | undefined): Artifact | null {
  if (!manifest || platform === undefined || !manifest.installers) return null;
  return Object.hasOwn(manifest.installers, platform) ? manifest.installers[platform]! : null;
}
