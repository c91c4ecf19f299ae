// The download benchmark's test page (never part of the web interface's build). Built with the
// web project's Vite: vite build --config bench/download/vite.config.mjs --outDir <dir>
import { resolve } from "node:path";

const page = resolve(import.meta.dirname, "page");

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
    rollupOptions: { input: { index: resolve(page, "index.html") } },
  },
};
