// Direct transfer in Chromium: two contexts of one account, the real interface and a private
// stand-in, all inside a network namespace made for the test (tests/netns/lan-namespace.mjs,
// root), since headless Chromium offers no loopback candidates. Nothing leaves the namespace.
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { canMakeNamespace, namespaceResult } from "../../../tests/netns/lan-namespace.mjs";

const web_root = fileURLToPath(new URL("../..", import.meta.url));

const run_pair = (mdns: boolean) =>
  namespaceResult(process.execPath, ["scripts/run-ts.mjs", "files/lan/test-pages/lan-pair.ts"], {
    cwd: web_root,
    env: { ...process.env, QUORVIN_LAN_MDNS: mdns ? "1" : "0" },
    timeout: 420_000,
  });

describe.skipIf(!canMakeNamespace() && process.env.CI !== "true")("direct transfer between two Chromium contexts", () => {
  it.each([
    ["with host addresses", false],
    ["with mDNS names", true],
  ])("lists, sends, saves, declines and survives dropped sockets %s", async (_name, mdns) => {
    const result = await run_pair(mdns);
    expect(result.error).toBeUndefined();
    expect(result).toMatchObject({
      ok: true,
      devices: [1, 1],
      savedName: "一兆.bin",
      savedEqual: true,
      declined: "已取消",
      afterDrop: "已完成",
      stagingLeft: [],
    });
    expect(result.socketsClosed).toBe(2);
    expect(result.candidates).toBeGreaterThan(0);
    // Every relayed candidate is the namespace's own address, or an mDNS name standing for it.
    for (const address of result.candidateAddresses as string[]) expect(address).toMatch(mdns ? /^(198\.18\.0\.1|[0-9a-f-]+\.local)$/ : /^198\.18\.0\.1$/);
  }, 480_000);
});
