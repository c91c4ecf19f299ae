// The update server of the demo (./scripts/run), beside the messaging stand-in: a private test
// CA, and a manifest offering the running build's own interface version, so that a check finds
// it up to date. With --offer it offers a newer bundle of the same interface instead, built here
// with its resVersion raised by one; "unconfirmed" builds that bundle so that it never confirms
// itself (its page names the old version), and the program rolls it back after its watchdog.
//
// --work DIR --current VERSION --dist DIR [--offer confirming|unconfirmed]
// DIR/ready.json is written once it serves: {"origin", "caFile", "resVersion"}. The interface's
// build settings (QUORVIN_SERVICE_URL, QUORVIN_WEB_ORIGIN, QUORVIN_UPDATE_ORIGIN) come from the
// environment, as the dev build has them.
import { execFileSync } from "node:child_process";
import { cpSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { makeTestCertificates } from "../../client.ts";
import { startUpdateServer } from "./server.ts";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../../..");
const args = process.argv.slice(2);
const flag = (name: string): string | undefined => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const work = flag("--work");
const current = flag("--current");
const dist = flag("--dist");
const offer = flag("--offer");
if (!work || !current || !dist || (offer !== undefined && offer !== "confirming" && offer !== "unconfirmed")) {
  console.error("usage: demo --work DIR --current VERSION --dist DIR [--offer confirming|unconfirmed]");
  process.exit(2);
}
const parts = current.split(".").map(Number);
if (parts.length !== 3 || parts.some((part) => !Number.isInteger(part) || part < 0)) {
  console.error(`demo: not a version: ${current}`);
  process.exit(2);
}

// A bundle archive of the interface in `tree`, served as `version`.
function bundle(tree: string, version: string): { file: string; sha256: string; size: number } {
  writeFileSync(path.join(tree, "release.json"), JSON.stringify({ schemaVersion: 1, resVersion: version }));
  const file = path.join(work!, `bundle-${version}.zip`);
  rmSync(file, { force: true });
  execFileSync("zip", ["-q", "-r", "-X", file, "."], { cwd: tree });
  return { file, sha256: createHash("sha256").update(readFileSync(file)).digest("hex"), size: statSync(file).size };
}

function buildInterface(version: string, out: string): void {
  console.log(`Building the interface as ${version} for the offered update…`);
  execFileSync(path.join(root, "web/node_modules/.bin/vite"), ["build", "--outDir", out, "--emptyOutDir", "--logLevel", "warn"], {
    cwd: path.join(root, "web"),
    env: {
      ...process.env,
      QUORVIN_RES_VERSION: version,
      QUORVIN_BUILD_MODE: "development",
      QUORVIN_TEST_HOOKS: "ON",
      VITE_CONFIG_NATIVE_IGNORE_WARNING: "true",
    },
    stdio: ["ignore", "ignore", "inherit"],
  });
}

let served: { file: string; sha256: string; size: number };
let version = current;
if (offer) {
  version = `${parts[0]}.${parts[1]}.${parts[2]! + 1}`;
  const tree = path.join(work, `web-${version}`);
  // An unconfirmed bundle is the interface built as the current version: it confirms that one,
  // never the version it is served as.
  buildInterface(offer === "confirming" ? version : current, tree);
  served = bundle(tree, version);
} else {
  const tree = path.join(work, `web-${current}`);
  cpSync(dist, tree, { recursive: true });
  served = bundle(tree, current);
}

const certificates = await makeTestCertificates(path.join(work, "tls"));
const archive = `/files/${version}.zip`;
const running = await startUpdateServer({ port: 0, cert: readFileSync(certificates.certFile), key: readFileSync(certificates.keyFile) });
// Paced at about 330 KB/s, so that the download's progress can be watched.
running.route({ path: archive, file: served.file, dripBytes: 16384, dripIntervalMs: 50 });
const manifest = {
  schemaVersion: 1,
  resVersion: version,
  resources: { desktop: { url: `${running.origin}${archive}`, sha256: served.sha256, size: served.size } },
};
running.route({ path: "/updates/latest.json", body: JSON.stringify(manifest) });
writeFileSync(path.join(work, "ready.json"), JSON.stringify({ origin: running.origin, caFile: certificates.caFile, resVersion: version }));
console.log(`Update server on ${running.origin}, offering interface ${version}${offer ? ` (${offer})` : " (the running build's)"}.`);

const stop = () => void running.close().then(() => process.exit(0));
process.on("SIGINT", stop);
process.on("SIGTERM", stop);

