declare const __QUORVIN_APP_VERSION__: string;
declare const __QUORVIN_RES_VERSION__: string;

/** Versions fixed when the interface is built. */
export const build_info = {
  appVersion: __QUORVIN_APP_VERSION__,
  resVersion: __QUORVIN_RES_VERSION__,
} as const;
