// Where the messaging service lives. The base URL and the web origin are fixed when the bundle
// is built. A test-hook bundle also takes the address of a private stand-in that the shell hands
// the page before its first script; tests in Node point the client elsewhere with
// `set_service_base_url`.

declare const __QUORVIN_SERVICE_URL__: string;
declare const __QUORVIN_WEB_ORIGIN__: string;
declare const __QUORVIN_TEST_HOOKS__: boolean;

declare global {
  // Set by a test-hook build of the shell at document start (QUORVIN_TEST_SERVICE_URL).
  // eslint-disable-next-line no-var
  var __quorvin_test_service_url: unknown;
}

const fallback_base_url = "http://127.0.0.1:8787";

function is_loopback_http(text: string): boolean {
  try {
    const url = new URL(text);
    const host = url.hostname;
    return (
      (url.protocol === "http:" || url.protocol === "https:") &&
      (host === "127.0.0.1" || host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host))
    );
  } catch {
    return false;
  }
}

function built_in_base_url(): string {
  try {
    if (typeof __QUORVIN_SERVICE_URL__ === "string" && __QUORVIN_SERVICE_URL__) return __QUORVIN_SERVICE_URL__;
  } catch {
    // Not defined outside a Vite build (plain Node scripts).
  }
  return fallback_base_url;
}

function initial_base_url(): string {
  if (typeof __QUORVIN_TEST_HOOKS__ !== "undefined" && __QUORVIN_TEST_HOOKS__) {
    // Only a loopback address is taken; the shell has already refused anything else.
    const handed = globalThis.__quorvin_test_service_url;
    if (typeof handed === "string" && is_loopback_http(handed)) return handed;
  }
  return built_in_base_url();
}

let base_url = initial_base_url();

function strip_trailing_slashes(text: string): string {
  return text.replace(/\/+$/, "");
}

/** The service's base URL without a trailing "/". */
export function service_base_url(): string {
  return strip_trailing_slashes(base_url);
}

/** Points the client at another service (tests only). */
export function set_service_base_url(url: string): void {
  base_url = url;
}

/** The API base: the base URL followed by "/api". */
export function api_base(): string {
  return strip_trailing_slashes(`${service_base_url()}/api`);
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

/** The service's public web address (a build setting; by default the service URL's origin). */
export function web_origin(): string {
  try {
    if (typeof __QUORVIN_WEB_ORIGIN__ === "string" && __QUORVIN_WEB_ORIGIN__) return __QUORVIN_WEB_ORIGIN__;
  } catch {
    // As above.
  }
  return new URL(built_in_base_url()).origin;
}

/** A path resolved against the web origin (also the public link of a shared group). */
export function web_link(path: string): string {
  return new URL(path, `${web_origin()}/`).toString();
}

/** The web origin's root with the sign-up invitation token as the query parameter "r". */
export function invite_signup_link(token: string): string {
  const url = new URL("/", `${web_origin()}/`);
  url.searchParams.set("r", token);
  return url.toString();
}
