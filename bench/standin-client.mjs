// The stand-in's client (TypeScript) for the benchmarks, loaded through the stand-in's own tsx.
import { createRequire } from "node:module";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { root } from "../tests/gui/harness.mjs";

export async function importStandin() {
  const api = createRequire(join(root, "tools/standin/package.json")).resolve("tsx/esm/api").replace(/index\.cjs$/, "index.mjs");
  (await import(pathToFileURL(api).href)).register();
  return import(pathToFileURL(join(root, "tools/standin/client.ts")).href);
}
