/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { resolve_service_url, resolve_test_hooks, resolve_web_origin } from "./service-url";

const service_url = resolve_service_url(process.env.QUORVIN_SERVICE_URL, process.env.QUORVIN_BUILD_MODE);
const web_origin = resolve_web_origin(process.env.QUORVIN_WEB_ORIGIN, service_url);

export default defineConfig({
  base: "/",
  // Generated icons, sounds and avatars (scripts/generate-assets.ts), served at the web root.
  publicDir: "assets",
  plugins: [react()],
  define: {
    __QUORVIN_APP_VERSION__: JSON.stringify("0.2.7"),
    __QUORVIN_RES_VERSION__: JSON.stringify("26.2.15"),
    __QUORVIN_SERVICE_URL__: JSON.stringify(service_url),
    __QUORVIN_WEB_ORIGIN__: JSON.stringify(web_origin),
    // The build's environment and the update manifest's address (none without an update origin).
    __QUORVIN_ENVIRONMENT__: JSON.stringify(process.env.QUORVIN_BUILD_MODE === "release" ? "production" : "development"),
    __QUORVIN_MANIFEST_URL__: JSON.stringify(process.env.QUORVIN_UPDATE_ORIGIN ? `${process.env.QUORVIN_UPDATE_ORIGIN}/updates/latest.json` : ""),
    // Test-hook bundles (and the unit tests) carry the test probe and take a stand-in's address.
    __QUORVIN_TEST_HOOKS__: JSON.stringify(
      resolve_test_hooks(process.env.QUORVIN_TEST_HOOKS) ||
        (Boolean(process.env.VITEST) && process.env.QUORVIN_BUILD_MODE !== "release"),
    ),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy forbids inline scripts; keep every module a file of its own.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
  test: {
    include: ["**/*.test.ts", "**/*.test.tsx"],
    exclude: ["node_modules/**", "dist/**", "e2e/**"],
    // Hang guards, not time limits: a loaded machine (parallel suites, a 2-core CI) needs room.
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // expect.poll waits 1 s by default, too little for a browser page on a loaded machine.
    expect: { poll: { timeout: 10_000 } },
    // ./scripts/test tries a failed test once more; the reporter names each that needed it.
    retry: Number(process.env.QUORVIN_TEST_RETRIES ?? 0),
    reporters: ["default", "./scripts/retried-reporter.ts"],
  },
});
