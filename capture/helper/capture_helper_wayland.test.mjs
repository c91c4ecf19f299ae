// The capture helper in a Wayland session (weston's headless compositor, no X server): the frozen
// image comes from the fake screenshot portal on the test's bus, and the PNG holds the portal's
// pixels with the marks drawn on them. A portal that is missing, refuses or is cancelled ends the
// run with exit 1 and its own text. Input goes through the helper's test FIFO (the headless
// compositor has no input devices).

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { cleanup, makeHome, root, sleep, startBus, waitFor } from "../../tests/gui/harness.mjs";
import {
  captureInput, cleanupWayland, patternAt, startPortal, startWayland, startXTrap, waylandProgramEnv, writePatternPng,
} from "../../tests/gui/wayland.mjs";

const run = promisify(execFile);
const helper = process.env.QUORVIN_SCREENSHOT_BIN ?? join(root, "build/dev/capture/helper/quorvin-screenshot");
const [width, height] = [1280, 800];
const red = [232, 60, 60];

let wayland;
let xTrap;
let image;
const children = [];

before(async () => {
  wayland = await startWayland(width, height);
  xTrap = await startXTrap();
  image = await writePatternPng(makeHome().home, width, height);
});
afterEach(() => {
  for (const child of children.splice(0)) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
});
after(async () => {
  await cleanupWayland();
  await cleanup();
});

/** A bus, with the fake portal on it unless `portal` is false; answers {bus, portal}. */
async function session({ portal = true } = {}) {
  const bus = await startBus();
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus };
  return { bus, portal: portal ? await startPortal(env, { image }) : undefined };
}

/** Starts the helper; answers {exited, stderr(), ready(), input, out}. */
async function start(bus) {
  const home = makeHome();
  const probe = join(home.home, "frame-probe");
  const input = await captureInput(home.home);
  const out = join(home.home, "out.png");
  const env = waylandProgramEnv({ wayland, bus, home, xTrap, extra: { QUORVIN_CAPTURE_FRAME_PROBE: probe, QUORVIN_CAPTURE_INPUT: input.path } });
  const child = spawn(helper, [out], { env, stdio: ["ignore", "pipe", "pipe"] });
  children.push(child);
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", () => {});
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  const ready = () => waitFor(() => existsSync(probe), 15000, "the capture window's first frame");
  return { exited, stderr: () => stderr, ready, input, out };
}

const exitCode = (capture, ms = 15000) => Promise.race([capture.exited, sleep(ms).then(() => "still running")]);

async function readPng(file) {
  const bytes = readFileSync(file);
  const { stdout } = await run("convert", [file, "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 1 << 28 });
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25], rgb: stdout };
}
const pixelOf = (png, x, y) => [...png.rgb.subarray((y * png.width + x) * 3, (y * png.width + x) * 3 + 3)];

describe("capture helper on Wayland", () => {
  test("the portal's image, a selection and a rectangle mark: the PNG holds the portal's pixels and the mark", async () => {
    const { bus, portal } = await session();
    const capture = await start(bus);
    await capture.ready();
    await capture.input.send("move 200 150", "press 1 200 150", "move 360 270", "release 1 520 390");
    // The rectangle tool, then a mark from (20, 20) to (100, 80) inside the selection.
    await capture.input.send("key r", "press 1 220 170", "move 260 200", "release 1 300 230");
    await sleep(300);
    await wayland.screenshot("capture-wayland-window.png");
    await capture.input.send("key Return");
    assert.equal(await exitCode(capture), 0, capture.stderr());
    assert.equal(xTrap.attempts(), 0, "no X connection was tried");

    const png = await readPng(capture.out);
    assert.deepEqual([png.width, png.height, png.colourType], [320, 240, 2]);
    // Away from the mark every pixel is the portal's, from the selection's origin (200, 150).
    let mismatches = 0;
    for (let y = 0; y < png.height; y++)
      for (let x = 0; x < png.width; x++) {
        if (x >= 15 && x <= 105 && y >= 15 && y <= 85) continue;
        const [r, g, b] = pixelOf(png, x, y);
        const [er, eg, eb] = patternAt(x + 200, y + 150);
        if (r !== er || g !== eg || b !== eb) mismatches++;
      }
    assert.equal(mismatches, 0);
    // The mark's edges are red; inside it the portal's pixels show through.
    for (const [x, y] of [[60, 20], [20, 50], [100, 50], [60, 80]]) assert.deepEqual(pixelOf(png, x, y), red, `mark at ${x},${y}`);
    assert.deepEqual(pixelOf(png, 60, 50), patternAt(260, 200));

    const [call] = (await portal.calls()).filter((c) => c.method === "Screenshot");
    assert.equal(call.options.interactive, false);
    assert.match(call.options.handle_token, /^quorvin\d+$/);
  });

  test("a portal that is missing, refuses or is cancelled: exit 1 with its own text, no window", async () => {
    const cases = [
      { name: "cancelled", mode: "cancel", error: /^PortalError: 截屏请求已被取消\n/ },
      { name: "refused", mode: "refuse", error: /^PortalError: 桌面拒绝了截屏请求\n/ },
      { name: "missing", mode: undefined, error: /^PortalError: 桌面没有截图服务（org\.freedesktop\.portal\.Screenshot），无法截屏\n/ },
    ];
    for (const c of cases) {
      const { bus, portal } = await session({ portal: c.mode !== undefined });
      if (portal) await portal.answer(c.mode);
      const capture = await start(bus);
      assert.equal(await exitCode(capture), 1, c.name);
      assert.match(capture.stderr(), c.error, c.name);
      assert.equal(existsSync(capture.out), false, c.name);
    }
  });
});
