// The Debian package as a user gets it: unpacked with dpkg-deb into a throw-away root, its
// program started from there under a private Xvfb and session bus, the bridge suite run against
// the packaged web-process extension, lintian, and no build-tree path in the release binary.
//
// QUORVIN_DEB: the package (./scripts/package); QUORVIN_BRIDGE_APP: the bridge test program of
// a test-hook build, copied beside the packaged program so that it finds the packaged extension.
import { execFile } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { promisify } from "node:util";
import {
  cleanup,
  launch,
  makeHome,
  programEnv,
  root,
  runReportingProgram,
  startBus,
  startDisplay,
  waitFor,
  x11,
} from "../gui/harness.mjs";

const run = promisify(execFile);
const deb = process.env.QUORVIN_DEB;
const bridgeApp = process.env.QUORVIN_BRIDGE_APP ?? join(root, "build/dev/tests/gui/bridge/quorvin_bridge_app");
const module = "usr/lib/quorvin/web-extensions/libquorvin_shared_bytes.so";
let unpacked;

before(async () => {
  assert.ok(deb && existsSync(deb), `no package at QUORVIN_DEB=${deb}; run ./scripts/package`);
  unpacked = mkdtempSync(join(tmpdir(), "quorvin-deb-"));
  await run("dpkg-deb", ["-x", deb, unpacked]);
});
after(async () => {
  await cleanup();
  if (unpacked) rmSync(unpacked, { recursive: true, force: true });
});

/** Pids of processes that have mapped `path`. */
function processesMapping(path) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/maps`, "utf8").includes(path)) found.push(pid);
    } catch {
      // gone, or not ours to read
    }
  }
  return found;
}

test("the package is named for its version and holds the program, its extension and its desktop files", async () => {
  const { stdout: version } = await run("dpkg-deb", ["-f", deb, "Version"]);
  assert.match(deb, new RegExp(`quorvin_${version.trim().replace(/\./g, "\\.")}_amd64\\.deb$`));
  const { stdout: depends } = await run("dpkg-deb", ["-f", deb, "Depends"]);
  // From libcurl4 on, opened or loaded at run time, not linked: named by hand beside what
  // dpkg-shlibdeps finds (the last two are the data channels' GStreamer plugins).
  for (const library of ["libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libsecret-1-0", "libcurl4", "libzip4", "libssl3",
    "libdbusmenu-glib4", "libgstreamer-plugins-base1.0-0", "libgstreamer-plugins-bad1.0-0",
    "gstreamer1.0-plugins-bad", "gstreamer1.0-nice"])
    assert.match(depends, new RegExp(`\\b${library.replace(/[.+]/g, "\\$&")}\\b`), `Depends: ${depends}`);
  const { stdout: recommends } = await run("dpkg-deb", ["-f", deb, "Recommends"]);
  assert.match(recommends, /\bgstreamer1\.0-libav\b/, `Recommends: ${recommends}`);
  for (const file of [
    "usr/bin/quorvin",
    module,
    "usr/share/applications/app.quorvin.desktop.desktop",
    "usr/share/metainfo/app.quorvin.desktop.metainfo.xml",
    "usr/share/icons/hicolor/256x256/apps/app.quorvin.desktop.png",
    "usr/share/icons/hicolor/scalable/apps/app.quorvin.desktop.svg",
    "usr/share/doc/quorvin/copyright",
    "usr/share/doc/quorvin/changelog.gz",
    "usr/share/man/man1/quorvin.1.gz",
  ])
    assert.ok(existsSync(join(unpacked, file)), file);
  assert.equal(statSync(join(unpacked, "usr/bin/quorvin")).mode & 0o7777, 0o755);
  const entry = readFileSync(join(unpacked, "usr/share/applications/app.quorvin.desktop.desktop"), "utf8");
  for (const line of ["Exec=quorvin %U", "Icon=app.quorvin.desktop", "StartupWMClass=Quorvin",
    "Categories=Network;InstantMessaging;Chat;"])
    assert.ok(entry.split("\n").includes(line), line);
});

test("the release binary and its extension hold no path of the build tree", async () => {
  for (const file of ["usr/bin/quorvin", module]) {
    const { stdout } = await run("strings", ["-a", join(unpacked, file)], { maxBuffer: 256 << 20 });
    const leaks = stdout.split("\n").filter((line) => line.includes(root) || line.includes("/build/release"));
    assert.deepEqual(leaks, [], `${file} names the build tree`);
  }
});

test("lintian reports neither an error nor a warning", async () => {
  let output;
  try {
    ({ stdout: output } = await run("lintian", ["--tag-display-limit", "0", deb], { maxBuffer: 16 << 20 }));
  } catch (failure) {
    output = `${failure.stdout ?? ""}${failure.stderr ?? ""}`;
  }
  const lines = output.split("\n").filter((line) => /^[EWIP]: /.test(line));
  console.log(lines.length ? lines.join("\n") : "lintian: no tags");
  assert.deepEqual(lines.filter((line) => line.startsWith("E: ") || line.startsWith("W: ")), []);
});

test("the bridge suite beside the packaged program gets byte replies through the packaged extension", async () => {
  const copy = join(unpacked, "usr/bin/quorvin_bridge_app");
  copyFileSync(bridgeApp, copy);
  const loaded = new Set();
  const watch = setInterval(() => processesMapping(join(unpacked, module)).forEach((pid) => loaded.add(pid)), 100);
  const { code, stdout, stderr } = await runReportingProgram(copy).finally(() => clearInterval(watch));
  rmSync(copy);
  const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
  assert.ok(code === 0 && summary && summary[2] === "0", `bridge suite: exit ${code}\n${stdout}\n${stderr}`);
  assert.ok(loaded.size > 0, "no web process loaded the packaged extension");
});

test("the packaged program starts from the unpacked root and its page loads the packaged extension", async () => {
  const display = await startDisplay(1280, 800);
  const bus = await startBus();
  const home = makeHome();
  const program = launch(programEnv({ display, bus, home }), [], { binary: join(unpacked, "usr/bin/quorvin") });
  // By its process: the title is UTF-8 only (_NET_WM_NAME) where the locale is not installed.
  const windows = await waitFor(async () => {
    const found = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(program.child.pid)]).catch(() => "");
    return found ? found.split("\n") : undefined;
  }, 90000, "the main window");
  // The desktop entry's StartupWMClass matches the window's class.
  assert.match(await x11(display, "xprop", ["-id", windows[0], "WM_CLASS"]), /"Quorvin"$/);
  await waitFor(() => processesMapping(join(unpacked, module)).length > 0, 60000, "the packaged extension");
  assert.equal(program.child.exitCode, null, program.stderr());
});
