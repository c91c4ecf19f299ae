// Runs the downloads GUI test program against a private stand-in on a private X display and bus:
// the suite in WebKit (page/suite.ts) downloads a 200 MiB seeded file and resumes a second one
// across a reload; then the first file's bytes are hashed from disk and compared with the seed's
// BLAKE3. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createReadStream, readdirSync } from "node:fs";
import { createRequire } from "node:module";
import { join, resolve } from "node:path";
import { startStandin } from "../../../tools/standin/client.ts";
import { cleanup, makeHome, programEnv, root, runToExit, startBus, startDisplay, suitePassed } from "../harness.mjs";

after(cleanup);

const program = resolve(process.env.QUORVIN_DOWNLOADS_GUI_APP ?? join(root, "build/dev/tests/gui/downloads/quorvin_downloads_gui_app"));
const { blake3 } = await import(createRequire(join(root, "tools/standin/package.json")).resolve("@noble/hashes/blake3.js"));

const MIB = 1024 * 1024;
const A = { account: "76001", password: "pw-downloads-a" };
const B = { account: "76002", password: "pw-downloads-b" };

/** Every `content/<name>` file under the attachment cache of `data` (XDG_DATA_HOME). */
function cached_files(data, name) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.name === name && dir.endsWith("/content")) found.push(path);
    }
  };
  walk(join(data, "app.quorvin.desktop", "attachments"));
  return found;
}

/** BLAKE3 of a file read from disk, base64url as the service spells it. */
async function blake3_of_file(path) {
  const hasher = blake3.create();
  for await (const piece of createReadStream(path, { highWaterMark: 4 * MIB })) hasher.update(piece);
  return Buffer.from(hasher.digest()).toString("base64url");
}

test("a 200 MiB seeded file lands in the attachment cache; a download failing from chunk 24 resumes after a reload", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 0 });
  try {
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: A.account, displayName: "周宁", password: A.password },
        { accountNumber: B.account, displayName: "林晓雨", password: B.password },
      ],
      contacts: [[A.account, B.account]],
      conversations: [{ kind: "direct", members: [A.account, B.account] }],
    });
    const [conversationId] = seeded.conversations;
    const create = (filename, size, seed) => standin.control.createFile({ conversationId, uploader: A.account, filename, size, mime: "application/octet-stream", seed, complete: true });
    const big = await create("测绘数据 200M.bin", 200 * MIB, "host-200");
    const resumed = await create("续传.bin", 30 * 5 * MIB - 7, "host-resume");

    const display = await startDisplay(1280, 800);
    const bus = await startBus();
    const home = makeHome();
    const query = new URLSearchParams({
      service: standin.url,
      account: B.account,
      password: B.password,
      big: big.id,
      bigSize: String(200 * MIB),
      resumed: resumed.id,
      resumedSize: String(30 * 5 * MIB - 7),
    });
    const env = programEnv({ display, bus, home, extra: { QUORVIN_DOWNLOADS_TEST_QUERY: query.toString() } });
    const run = await runToExit(program, env);
    process.stdout.write(run.stdout);
    assert.ok(suitePassed(run, "downloads suite"), run.stdout);

    // The bytes on disk are the seed's.
    const [file, ...others] = cached_files(home.data, "测绘数据 200M.bin");
    assert.ok(file, "the cached file");
    assert.deepEqual(others, []);
    assert.equal(await blake3_of_file(file), big.blake3);
    assert.equal(cached_files(home.data, "续传.bin").length, 1);
  } finally {
    await standin.stop();
  }
});
