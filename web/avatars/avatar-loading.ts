// When a shown avatar loads its service picture, and its one retry.
import { AvatarUnavailable } from "./avatar-cache";

export const AVATAR_RETRY_MS = 5_000;
/** Lazy pictures start loading this far from the visible area. */
export const AVATAR_LAZY_MARGIN = "160px";

export interface AvatarLoadDeps {
  load: (address: string) => Promise<string>;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (timer: unknown) => void;
}

/**
 * Loads the picture of `address` and hands it to `on_picture`. A retryable failure of the first
 * attempt is tried once more after 5 s; an unavailable picture is not. Returns a cancel function
 * (the image left the page): nothing is handed over after it.
 */
export function start_avatar_load(address: string, on_picture: (data_url: string) => void, deps: AvatarLoadDeps): () => void {
  let cancelled = false;
  let timer: unknown = null;
  const attempt = (first: boolean) => {
    deps.load(address).then(
      (data_url) => {
        if (!cancelled) on_picture(data_url);
      },
      (error: unknown) => {
        if (cancelled || !first || error instanceof AvatarUnavailable) return;
        timer = deps.setTimeout(() => {
          timer = null;
          if (!cancelled) attempt(false);
        }, AVATAR_RETRY_MS);
      },
    );
  };
  attempt(true);
  return () => {
    cancelled = true;
    if (timer !== null) deps.clearTimeout(timer);
  };
}

/** True when the picture should load now rather than when it nears the visible area. */
export function loads_at_once(loading: string | undefined, has_observer: boolean, has_element: boolean): boolean {
  return loading !== "lazy" || !has_observer || !has_element;
}
