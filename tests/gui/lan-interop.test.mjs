// Direct transfer between the program and Chromium: one program instance (device lan-a, peer
// addresses 198.18.0.1 only) and one Chromium context (the built interface, device
// chromium-test) of user 10001 list each other and move 1 MiB each way, each end saving the
// other's exact bytes (the program through its save dialog, Chromium through its download). Both
// run inside a network namespace made for the run (tests/netns/lan-namespace.mjs, root), since
// headless Chromium offers no loopback candidates. Once with Chromium's host candidates as
// addresses, once as mDNS names: the program resolves no ".local" name, and connects through the
// peer-reflexive candidate that Chromium's connectivity checks give it. The run itself is
// lan-interop-scene.mjs, on an X display started here, outside the namespace (its socket file
// reaches in); screenshots of the program's panel after both transfers.

import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { NAMESPACE_ADDRESS, canMakeNamespace, namespaceResult } from "../netns/lan-namespace.mjs";
import { cleanup, root, startDisplay } from "./harness.mjs";

after(cleanup);
let display;
before(async () => {
  display = await startDisplay(1280, 800);
});

const skip = !canMakeNamespace() && process.env.CI !== "true" ? "makes a network namespace: needs root, unshare and iproute2" : false;

const run = (mdns) =>
  namespaceResult(process.execPath, ["--import", "tsx", join(root, "tests/gui/lan-interop-scene.mjs"), mdns ? "mdns" : "addresses"], {
    cwd: join(root, "tools/standin"),
    env: { ...process.env, QUORVIN_SCENE_DISPLAY: display },
    timeout: 400_000,
  });

for (const [name, mdns] of [
  ["with Chromium's host candidates as addresses", false],
  ["with Chromium's host candidates as mDNS names, through the peer-reflexive candidate", true],
]) {
  test(`the program and Chromium move 1 MiB each way ${name}`, { skip, timeout: 420_000 }, async () => {
    const result = await run(mdns);
    assert.equal(result.error, undefined);
    assert.equal(result.ok, true);
    assert.deepEqual(
      [result.listed.program.map((t) => t.startsWith("Linux (chromium-test)")), result.listed.chromium.map((t) => t.startsWith("Linux (lan-a)"))],
      [[true], [true]],
      "each lists only the other",
    );
    // Both ends of each transfer done; the receiver's saved copy is the sender's bytes.
    const { toChromium, toProgram } = result;
    assert.deepEqual(
      {
        toChromium: [toChromium.program.status, toChromium.chromium.status, toChromium.savedName, toChromium.savedEqual],
        toProgram: [toProgram.chromium.status, toProgram.program.status, toProgram.savedEqual],
      },
      { toChromium: ["已完成", "已完成", "程序发出.bin", true], toProgram: ["已完成", "已完成", true] },
      JSON.stringify({ toChromium, toProgram }),
    );
    // The program offers its one address; Chromium its address, or only names standing for it
    // that do not resolve here.
    assert.ok(result.candidates.program.length > 0 && result.candidates.program.every((c) => c.endsWith(` ${NAMESPACE_ADDRESS}`)), String(result.candidates.program));
    assert.ok(result.candidates.chromium.length > 0, "Chromium's candidates were relayed");
    for (const candidate of result.candidates.chromium) assert.match(candidate, mdns ? /^udp [0-9a-f-]+\.local$/ : new RegExp(`^udp ${NAMESPACE_ADDRESS.replaceAll(".", "\\.")}$`));
    assert.deepEqual(result.resolvedNames, []);
    assert.equal(result.programAnswers, true);
    assert.equal(result.programExited, 0);
  });
}
