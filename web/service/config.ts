// Where the messaging service lives. The base URL is fixed when the bundle is built; tests that
// start a private stand-in point the client at it with `set_service_base_url`.

declare const __QUORVIN_SERVICE_URL__: string;

const fallback_base_url = "http://127.0.0.1:8787";

function built_in_base_url(): string {
  try {
    if (typeof __QUORVIN_SERVICE_URL__ === "string" && __QUORVIN_SERVICE_URL__) return __QUORVIN_SERVICE_URL__;
  } catch {
    // Not defined outside a Vite build (plain Node scripts).
  }
  return fallback_base_url;
}

let base_url = built_in_base_url();

function strip_trailing_slashes(text: string): string {
  return text.replace(/\/+$/, "");
}

/** The service's base URL without a trailing "/". */
export function service_base_url(): string {
  return strip_trailing_slashes(base_url);
}

/** Points the client at another service (tests and the local demo only). */
export function set_service_base_url(url: string): void {
  base_url = url;
}

/** The API base: the base URL followed by "/api". */
export function api_base(): string {
  return strip_trailing_slashes(`${service_base_url()}/api`);
}

/** The real-time channel's address: wss for an https base, ws otherwise. */
export function realtime_url(): string {
  const url = new URL(`${api_base()}/ws`);
  url.protocol = url.protocol === "https:" ? "wss:" : "ws:";
  return url.toString();
}

/** True when the API answers from another origin than the page's (always so inside the shell). */
export function is_cross_origin_api(): boolean {
  const here = typeof location === "undefined" ? null : location;
  if (!here || !here.origin || here.origin === "null") return true;
  try {
    return new URL(api_base(), here.href).origin !== here.origin;
  } catch {
    return true;
  }
}
