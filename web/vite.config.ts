/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { readFileSync, readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { resolve_service_url, resolve_test_hooks, resolve_web_origin } from "./service-url";

// Test-hook bundles (and the unit tests) carry the test probe and take a stand-in's address.
const test_hooks = resolve_test_hooks(process.env.QUORVIN_TEST_HOOKS) || (Boolean(process.env.VITEST) && process.env.QUORVIN_BUILD_MODE !== "release");
const service_url = resolve_service_url(process.env.QUORVIN_SERVICE_URL, process.env.QUORVIN_BUILD_MODE, test_hooks);
const web_origin = resolve_web_origin(process.env.QUORVIN_WEB_ORIGIN, service_url);
// The bundle's own version: the version it is served under (another one for a test bundle).
const res_version = process.env.QUORVIN_RES_VERSION || "26.2.15";
if (!/^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$/.test(res_version)) {
  throw new Error(`QUORVIN_RES_VERSION must be three numbers joined by dots, not ${res_version}`);
}

/**
 * The unit test files by what they need, told by name and environment (never by folder): "live"
 * (`live.test.*`: a stand-in service), "browser" (`.browser.test.*`: Chromium), "jsdom" (a
 * `@vitest-environment jsdom` docblock) and "pure" (nothing but Node).
 */
function test_files_by_need() {
  const root = fileURLToPath(new URL(".", import.meta.url));
  const kinds: Record<"pure" | "jsdom" | "live" | "browser", string[]> = { pure: [], jsdom: [], live: [], browser: [] };
  const walk = (dir: string): string[] =>
    readdirSync(root + dir, { withFileTypes: true }).flatMap((entry) => {
      const path = dir + entry.name;
      if (entry.isDirectory()) return ["node_modules", "dist", "e2e"].includes(entry.name) ? [] : walk(path + "/");
      return /\.test\.tsx?$/.test(entry.name) ? [path] : [];
    });
  for (const file of walk("")) {
    const name = file.slice(file.lastIndexOf("/") + 1);
    if (/(^|\.)live\.test\./.test(name)) kinds.live.push(file);
    else if (/\.browser\.test\./.test(name)) kinds.browser.push(file);
    else if (/@vitest-environment\s+jsdom/.test(readFileSync(root + file, "utf8").slice(0, 2000))) kinds.jsdom.push(file);
    else kinds.pure.push(file);
  }
  return kinds;
}
const test_files = test_files_by_need();
// Only the suites that meet a real service or browser may try a failed test once more
// (./scripts/test sets QUORVIN_TEST_RETRIES; under CI=true a retry fails the run unless the test
// is on tests/retry-allowed.txt). A pure or jsdom test that fails is a fault, never retried.
const retries = Number(process.env.QUORVIN_TEST_RETRIES ?? 0);
const project = (name: keyof typeof test_files, retry: number) => ({
  extends: true as const,
  test: { name, include: test_files[name], retry },
});

export default defineConfig({
  base: "/",
  // Generated icons, sounds and avatars (scripts/generate-assets.ts), served at the web root.
  publicDir: "assets",
  plugins: [react()],
  define: {
    __QUORVIN_APP_VERSION__: JSON.stringify("0.2.7"),
    __QUORVIN_RES_VERSION__: JSON.stringify(res_version),
    __QUORVIN_SERVICE_URL__: JSON.stringify(service_url),
    __QUORVIN_WEB_ORIGIN__: JSON.stringify(web_origin),
    // The build's environment and the update manifest's address (none without an update origin).
    // Test-hook bundles check for updates, on the environment "test".
    __QUORVIN_ENVIRONMENT__: JSON.stringify(
      process.env.QUORVIN_BUILD_MODE === "release" ? "production" : resolve_test_hooks(process.env.QUORVIN_TEST_HOOKS) ? "test" : "development",
    ),
    __QUORVIN_MANIFEST_URL__: JSON.stringify(process.env.QUORVIN_UPDATE_ORIGIN ? `${process.env.QUORVIN_UPDATE_ORIGIN}/updates/latest.json` : ""),
    __QUORVIN_TEST_HOOKS__: JSON.stringify(test_hooks),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy forbids inline scripts; keep every module a file of its own.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    // Hang guards, not time limits: a loaded machine (parallel suites, a 2-core CI) needs room.
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // expect.poll waits 1 s by default, too little for a browser page on a loaded machine.
    expect: { poll: { timeout: 10_000 } },
    // The reporter names each test that passed only when tried again.
    projects: [project("pure", 0), project("jsdom", 0), project("live", retries), project("browser", retries)],
    reporters: ["default", "./scripts/retried-reporter.ts"],
  },
});
