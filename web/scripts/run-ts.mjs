// Runs a TypeScript script through Vite's module runner (Node 20 cannot strip types itself).
import path from "node:path";
import { runnerImport } from "vite";

const file = process.argv[2];
if (!file) {
  console.error("usage: node scripts/run-ts.mjs <script.ts> [args…]");
  process.exit(2);
}
try {
  await runnerImport(path.resolve(file), { configFile: false, logLevel: "error" });
} catch (error) {
  console.error(error);
  process.exit(1);
}
