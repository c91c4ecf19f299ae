declare const __QUORVIN_APP_VERSION__: string;
declare const __QUORVIN_RES_VERSION__: string;
declare const __QUORVIN_ENVIRONMENT__: string;
declare const __QUORVIN_MANIFEST_URL__: string;

/** Versions and settings fixed when the interface is built. */
export const build_info = {
  appVersion: __QUORVIN_APP_VERSION__,
  resVersion: __QUORVIN_RES_VERSION__,
  /** "production" for release builds, else "development". */
  environment: __QUORVIN_ENVIRONMENT__,
  /** The update manifest's address; empty when the build has none. */
  manifestUrl: __QUORVIN_MANIFEST_URL__,
} as const;
