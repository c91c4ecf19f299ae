/** Builds the kit gallery (a page that is never shipped) into test-output/ for the browser tests. */
import { fileURLToPath } from "node:url";
import { defineConfig, mergeConfig } from "vite";
import base from "../vite.config";

const web_root = fileURLToPath(new URL("..", import.meta.url));

export default mergeConfig(
  base,
  defineConfig({
    root: web_root,
    logLevel: "warn",
    build: {
      outDir: "test-output/gallery-dist",
      emptyOutDir: true,
      rolldownOptions: { input: { gallery: `${web_root}gallery/index.html` } },
    },
  }),
);
