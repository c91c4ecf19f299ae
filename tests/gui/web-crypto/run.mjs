#!/usr/bin/env node
// Runs the web-crypto GUI test program on a private X display and session bus and checks that
// the suite in WebKit reported "N passed, 0 failed".
import { resolve } from "node:path";
import { runMain, runReportingProgram } from "../harness.mjs";

const given = process.env.QUORVIN_WEB_CRYPTO_APP ?? process.argv[2];
if (!given) {
  console.error("usage: run.mjs <quorvin_web_crypto_app>");
  process.exit(2);
}

await runMain(async () => {
  const { code, stdout, stderr } = await runReportingProgram(resolve(given));
  process.stdout.write(stdout);
  const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
  if (code !== 0 || !summary || summary[2] !== "0" || Number(summary[1]) === 0) {
    process.stderr.write(stderr);
    console.error(`web-crypto suite failed (exit ${code})`);
    return 1;
  }
  return 0;
});
