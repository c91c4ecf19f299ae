// The web-crypto suite's test page (never part of the web interface's build). Built with the web
// project's Vite: vite build --config tests/gui/web-crypto/vite.config.mjs --outDir <dir>
import { resolve } from "node:path";

export default {
  root: resolve(import.meta.dirname, "page"),
  base: "/",
  publicDir: false,
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    // The page policy forbids inline scripts: every module is a file of its own.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
};
