// Chooses the messaging service address baked into the bundle at build time.
// Test-hook builds default to the local stand-in service; every other build, release or not,
// needs https: plain http sends passwords in clear, and on loopback to whatever another local
// account listens on that port.

const default_service_url = "http://127.0.0.1:8787";

export function resolve_service_url(value: string | undefined, mode: string | undefined, test_hooks: boolean): string {
  const text = (value ?? "").trim() || default_service_url;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`QUORVIN_SERVICE_URL is not a URL: ${text}`);
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") {
    throw new Error(`QUORVIN_SERVICE_URL must be http(s): ${text}`);
  }
  if (mode === "release" && url.protocol !== "https:") {
    throw new Error(`a release build needs an https service address, not ${text}`);
  }
  if (!test_hooks && url.protocol !== "https:") {
    throw new Error(`a build without test hooks needs an https service address, not ${text}`);
  }
  return text.replace(/\/+$/, "");
}

/** The public web address: QUORVIN_WEB_ORIGIN when set, else the service URL's origin. */
export function resolve_web_origin(value: string | undefined, service_url: string): string {
  const text = (value ?? "").trim();
  if (!text) return new URL(service_url).origin;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`QUORVIN_WEB_ORIGIN is not a URL: ${text}`);
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") throw new Error(`QUORVIN_WEB_ORIGIN must be http(s): ${text}`);
  return url.origin;
}

/** Test hooks are on for QUORVIN_TEST_HOOKS "ON", "1" or "true" (any case). */
export function resolve_test_hooks(value: string | undefined): boolean {
  return /^(on|1|true|yes)$/i.test((value ?? "").trim());
}
