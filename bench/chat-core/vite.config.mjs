// The chat core benchmark's page (never part of the web interface's build).
import { resolve } from "node:path";

const page = resolve(import.meta.dirname, "page");

export default {
  root: page,
  base: "/",
  publicDir: false,
  logLevel: "warn",
  build: {
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
  },
};
