// The one Vite configuration of the test and benchmark pages (never part of the web interface's
// build). The page folder comes in QUORVIN_TEST_PAGE; every .html file in it is an entry:
//   QUORVIN_TEST_PAGE=<dir> vite build --config tests/gui/bridge/test-page.vite.config.mjs --outDir <dir>
import { readdirSync } from "node:fs";
import { resolve } from "node:path";

const page = process.env.QUORVIN_TEST_PAGE;
if (!page) throw new Error("QUORVIN_TEST_PAGE names no page folder");
const input = Object.fromEntries(
  readdirSync(page).filter((name) => name.endsWith(".html")).map((name) => [name.slice(0, -5), resolve(page, name)]));

export default {
  root: page,
  base: "/",
  publicDir: false,
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    // The page policy forbids inline scripts: every module is a file of its own.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: { input },
  },
};
