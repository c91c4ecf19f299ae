// Direct transfer in Chromium: two contexts of one account, the real interface and a private
// stand-in, all inside a network namespace made for the test (root): `lo` up and a veth pair with
// 198.18.0.1, since headless Chromium offers no loopback candidates. Nothing leaves the namespace.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web_root = fileURLToPath(new URL("../..", import.meta.url));
const can_namespace = process.getuid?.() === 0 && existsSync("/usr/bin/unshare") && existsSync("/usr/sbin/ip");

const NAMESPACE = [
  "set -e",
  "ip link set lo up",
  "ip link add qv0 type veth peer name qv1",
  "ip addr add 198.18.0.1/24 dev qv0",
  "ip link set qv0 up",
  "ip link set qv1 up",
  "ip route add default dev qv0",
  'exec "$@"',
].join("\n");

function run_pair(mdns: boolean): Record<string, unknown> {
  const child = spawnSync("unshare", ["-n", "sh", "-c", NAMESPACE, "sh", process.execPath, "scripts/run-ts.mjs", "files/lan/test-pages/lan-pair.ts"], {
    cwd: web_root,
    encoding: "utf8",
    env: { ...process.env, QUORVIN_LAN_MDNS: mdns ? "1" : "0" },
    timeout: 420_000,
  });
  const line = child.stdout.trim().split("\n").at(-1) ?? "";
  try {
    return JSON.parse(line) as Record<string, unknown>;
  } catch {
    throw new Error(`the pair run gave no result (status ${child.status}):\n${child.stdout}\n${child.stderr}`);
  }
}

describe.skipIf(!can_namespace && process.env.CI !== "true")("direct transfer between two Chromium contexts", () => {
  it.each([
    ["with host addresses", false],
    ["with mDNS names", true],
  ])("lists, sends, saves, declines and survives dropped sockets %s", (_name, mdns) => {
    const result = run_pair(mdns);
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
