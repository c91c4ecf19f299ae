declare const __QUORVIN_APP_VERSION__: string;
declare const __QUORVIN_RES_VERSION__: string;
declare const __QUORVIN_ENVIRONMENT__: string;
declare const __QUORVIN_MANIFEST_URL__: string;

export interface BuildInfo {
  /** The program version the bundle knows; the desktop counts the shell's instead. */
  appVersion: string;
  /** The bundle's own version: the version it is served under. */
  resVersion: string;
  /** "production", "test" (test-hook builds) or "development". */
  environment: string;
  /** The update manifest's address; empty when the build has none. */
  manifestUrl: string;
}

// Pages built without the project's configuration (test pages) lack the constants: they read as
// a development build without versions or a manifest.

/** Versions and settings fixed when the interface is built. */
export const build_info: BuildInfo = {
  appVersion: typeof __QUORVIN_APP_VERSION__ === "undefined" ? "0.0.0" : __QUORVIN_APP_VERSION__,
  resVersion: typeof __QUORVIN_RES_VERSION__ === "undefined" ? "0.0.0" : __QUORVIN_RES_VERSION__,
  environment: typeof __QUORVIN_ENVIRONMENT__ === "undefined" ? "development" : __QUORVIN_ENVIRONMENT__,
  manifestUrl: typeof __QUORVIN_MANIFEST_URL__ === "undefined" ? "" : __QUORVIN_MANIFEST_URL__,
};

/** Updates run only in a build with a manifest address that is not a development build. */
export function updates_enabled(build: Pick<BuildInfo, "environment" | "manifestUrl">): boolean {
  return build.manifestUrl !== "" && build.environment !== "development";
}
