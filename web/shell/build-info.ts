declare const __QUORVIN_APP_VERSION__: string;
declare const __QUORVIN_RES_VERSION__: string;
declare const __QUORVIN_ENVIRONMENT__: string;
declare const __QUORVIN_MANIFEST_URL__: string;

// Pages built without the project's configuration (test pages) lack the constants: they read as
// a development build without versions or a manifest.

/** Versions and settings fixed when the interface is built. */
export const build_info = {
  appVersion: typeof __QUORVIN_APP_VERSION__ === "undefined" ? "" : __QUORVIN_APP_VERSION__,
  resVersion: typeof __QUORVIN_RES_VERSION__ === "undefined" ? "" : __QUORVIN_RES_VERSION__,
  /** "production" for release builds, else "development". */
  environment: typeof __QUORVIN_ENVIRONMENT__ === "undefined" ? "development" : __QUORVIN_ENVIRONMENT__,
  /** The update manifest's address; empty when the build has none. */
  manifestUrl: typeof __QUORVIN_MANIFEST_URL__ === "undefined" ? "" : __QUORVIN_MANIFEST_URL__,
} as const;
