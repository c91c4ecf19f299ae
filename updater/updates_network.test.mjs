// Runs the updater's network cases (updater_network_test) against a private stand-in update
// server: HTTPS on 127.0.0.1 with a test CA and server certificate made here with openssl.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { makeTestCertificates, startUpdateServer } from "../tools/standin/client.ts";

test("update check, bundle and installer downloads against the stand-in update server", async () => {
  const binary = process.env.QUORVIN_NETWORK_TEST_BIN;
  assert.ok(binary, "QUORVIN_NETWORK_TEST_BIN names the test binary");
  const dir = mkdtempSync(path.join(os.tmpdir(), "quorvin-update-ca-"));
  const server = await startUpdateServer(await makeTestCertificates(dir));
  try {
    const code = await new Promise((resolve) => {
      const child = spawn(binary, process.argv.slice(2), {
        stdio: ["ignore", "inherit", "inherit"],
        env: { ...process.env, QUORVIN_TEST_UPDATE_ORIGIN: server.origin, QUORVIN_TEST_UPDATE_CA: server.certificates.caFile },
      });
      child.on("exit", (status) => resolve(status));
    });
    assert.equal(code, 0, "the network cases pass");
  } finally {
    await server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
