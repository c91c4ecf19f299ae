// The overlay-scrollbar benchmark's page (never part of the web interface's build).
import { resolve } from "node:path";

export default {
  root: resolve(import.meta.dirname, "page"),
  base: "/",
  publicDir: false,
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
};
