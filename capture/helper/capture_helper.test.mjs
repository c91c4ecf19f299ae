// The capture helper program under Xvfb: a known pattern on the root window, input through XTest
// (xdotool), and the PNG it writes compared with the pattern pixel by pixel.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import {
  cleanup, makeHome, outputDir, programEnv, root, sleep, startBus, startDisplay, waitFor, x11,
} from "../../tests/gui/harness.mjs";

const run = promisify(execFile);
const helper = process.env.QUORVIN_SCREENSHOT_BIN ?? join(root, "build/dev/capture/helper/quorvin-screenshot");
const tools = process.env.QUORVIN_TOOLS ?? join(root, "build/dev/capture/helper");
const [width, height] = [1280, 800];
const red = [232, 60, 60];

/** The root window's test pattern (x_test_client pattern). */
const patternAt = (x, y) => [x & 255, y & 255, (7 * x + 13 * y) & 255];

let display;
let bus;
const children = [];
const track = (child) => (children.push(child), child);

before(async () => {
  display = await startDisplay(width, height);
  bus = await startBus();
  const pattern = track(spawn(join(tools, "x_test_client"), ["pattern"], {
    env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"],
  }));
  await new Promise((done) => pattern.stdout.once("data", done));
});
afterEach(async () => {
  // Leave no helper running and no pointer button or key held for the next case.
  for (const child of children.slice(1)) if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  children.splice(1);
  await x11(display, "xdotool", ["mouseup", "1", "keyup", "ctrl", "shift"]).catch(() => {});
});
after(async () => {
  for (const child of children) child.kill("SIGKILL");
  await cleanup();
});

/** Starts the helper; answers {child, exited, stderr(), ready (first frame with input taken)}. */
function start(args, { env = {}, waitReady = true } = {}) {
  const home = makeHome();
  const probe = join(home.home, "frame-probe");
  const child = track(spawn(helper, args, {
    env: { ...programEnv({ display, bus, home }), QUORVIN_CAPTURE_FRAME_PROBE: probe, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  }));
  let stderr = "";
  let stdout = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", (chunk) => (stdout += chunk));
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  const ready = () => waitFor(() => existsSync(probe), 10000, "the capture window's first frame");
  const helperRun = { child, exited, home, probe, stderr: () => stderr, stdout: () => stdout, ready };
  return waitReady ? ready().then(() => helperRun) : Promise.resolve(helperRun);
}

const xdo = (...args) => x11(display, "xdotool", args.map(String));

async function dragFrom(from, to) {
  await xdo("mousemove", from[0], from[1], "mousedown", "1");
  await xdo("mousemove", (from[0] + to[0]) >> 1, (from[1] + to[1]) >> 1);
  await xdo("mousemove", to[0], to[1], "mouseup", "1");
}

async function exitCode(helperRun, ms = 10000) {
  return Promise.race([helperRun.exited, sleep(ms).then(() => "still running")]);
}

/** Decodes a PNG into {width, height, colourType, rgb} with ImageMagick. */
async function readPng(file) {
  const bytes = readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  const { stdout } = await run("convert", [file, "-depth", "8", "rgb:-"], { encoding: "buffer", maxBuffer: 1 << 28 });
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), colourType: bytes[25], rgb: stdout };
}

const pixelOf = (png, x, y) => [...png.rgb.subarray((y * png.width + x) * 3, (y * png.width + x) * 3 + 3)];

describe("capture helper", () => {
  test("a drag selects a region and Enter writes exactly that region of the screen", async () => {
    const out = join(makeHome().home, "out.png");
    const capture = await start([out]);
    await dragFrom([200, 150], [520, 390]);
    await sleep(100);
    await xdo("key", "Return");
    assert.equal(await exitCode(capture), 0, capture.stderr());
    const png = await readPng(out);
    assert.deepEqual([png.width, png.height, png.colourType], [320, 240, 2], "opaque RGB of the selection's size");
    let mismatches = 0;
    for (let y = 0; y < png.height; y++)
      for (let x = 0; x < png.width; x++) {
        const [r, g, b] = pixelOf(png, x, y);
        const [er, eg, eb] = patternAt(x + 200, y + 150);
        if (r !== er || g !== eg || b !== eb) mismatches++;
      }
    assert.equal(mismatches, 0, `first pixel ${pixelOf(png, 0, 0)} expected ${patternAt(200, 150)}`);
    assert.deepEqual(readdirSync(join(out, "..")).filter((name) => name.startsWith(".tmp")), []);
  });

  test("Esc exits 0 and writes nothing", async () => {
    const out = join(makeHome().home, "out.png");
    const capture = await start([out]);
    await dragFrom([100, 100], [300, 300]);
    await xdo("key", "Escape");
    assert.equal(await exitCode(capture), 0);
    assert.equal(existsSync(out), false);
    assert.equal(capture.stderr(), "");
  });

  test("failures exit 1 with the kind and the message first on standard error", async () => {
    const cases = [
      { name: "no argument", args: [], error: /^InvalidArgument: 缺少截图输出路径\n$/ },
      { name: "two arguments", args: ["a.png", "b.png"], error: /^InvalidArgument: 缺少截图输出路径\n$/ },
      { name: "an empty argument", args: [""], error: /^InvalidArgument: 缺少截图输出路径\n$/ },
      {
        name: "a Wayland session", args: ["x.png"], env: { WAYLAND_DISPLAY: "wayland-0" },
        error: /^DisplayError: 无法连接 Wayland 显示\n/,
      },
      { name: "no display", args: ["x.png"], env: { DISPLAY: ":9999" }, error: /^DisplayError: / },
    ];
    for (const c of cases) {
      const capture = await start(c.args, { env: c.env, waitReady: false });
      assert.equal(await exitCode(capture), 1, c.name);
      assert.match(capture.stderr(), c.error, c.name);
      assert.equal(capture.stdout(), "", c.name);
    }
  });

  test("a grab another client holds is a failure", async () => {
    const holder = track(spawn(join(tools, "x_test_client"), ["grab"], {
      env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"],
    }));
    await new Promise((done) => holder.stdout.once("data", done));
    const out = join(makeHome().home, "out.png");
    const capture = await start([out], { waitReady: false });
    assert.equal(await exitCode(capture), 1);
    assert.match(capture.stderr(), /^GrabError: 无法独占鼠标和键盘/);
    holder.kill("SIGKILL");
    await new Promise((done) => holder.once("exit", done));
  });

  test("R and a drag draw a rectangle mark where it was dragged", async () => {
    const out = join(makeHome().home, "out.png");
    const capture = await start([out]);
    await dragFrom([100, 100], [500, 400]);
    await xdo("key", "r");
    await dragFrom([200, 180], [400, 330]);
    await xdo("key", "Return");
    assert.equal(await exitCode(capture), 0, capture.stderr());
    const png = await readPng(out);
    // In the output's coordinates the mark spans (100, 80) to (300, 230).
    for (const [x, y] of [[100, 150], [300, 150], [200, 80], [200, 230], [100, 80], [300, 230]])
      assert.deepEqual(pixelOf(png, x, y), red, `edge at ${x},${y}`);
    assert.deepEqual(pixelOf(png, 200, 150), patternAt(300, 250), "not filled");
    assert.deepEqual(pixelOf(png, 96, 150), patternAt(196, 250), "3 px wide");
  });

  test("held modifiers delay the freeze until they are released, at most about a second", async () => {
    await xdo("keydown", "ctrl", "keydown", "shift");
    const capture = await start([join(makeHome().home, "out.png")], { waitReady: false });
    await sleep(500);
    assert.equal(existsSync(capture.probe), false, "no window while Control and Shift are down");
    await xdo("keyup", "shift", "keyup", "ctrl");
    await capture.ready();
    await xdo("key", "Escape");
    assert.equal(await exitCode(capture), 0);

    await xdo("keydown", "ctrl");
    const stuck = await start([join(makeHome().home, "out.png")], { waitReady: false });
    await waitFor(() => existsSync(stuck.probe), 5000, "the window although Control stays down");
    await xdo("keyup", "ctrl");
    await xdo("key", "Escape");
    assert.equal(await exitCode(stuck), 0);
  });

  test("save-as through the dialog writes a second PNG and keeps the window", async () => {
    const place = makeHome().home;
    const out = join(place, "out.png");
    const capture = await start([out]);
    await dragFrom([300, 200], [700, 500]);
    // The dialog is the program's one new visible window (titles depend on the locale here).
    const windows = async () => (await xdo("search", "--onlyvisible", "--pid", capture.child.pid).catch(() => ""))
      .split("\n").filter(Boolean);
    const before = await windows();
    await xdo("key", "ctrl+s");
    const dialog = await waitFor(async () => (await windows()).find((id) => !before.includes(id)), 10000,
      "the save dialog");
    await sleep(300);
    await xdo("windowfocus", "--sync", dialog);
    await xdo("key", "ctrl+a");
    await xdo("type", "--delay", "5", join(place, "copy"));
    await xdo("key", "Return");
    const copy = join(place, "copy.png");
    await waitFor(() => existsSync(copy), 10000, "the save-as copy");
    assert.equal(await exitCode(capture, 300), "still running", "the window stays");
    const saved = await readPng(copy);
    assert.deepEqual([saved.width, saved.height], [400, 300]);
    assert.deepEqual(pixelOf(saved, 0, 0), patternAt(300, 200));
    await sleep(200);
    await xdo("key", "Return");
    assert.equal(await exitCode(capture), 0, capture.stderr());
    assert.deepEqual((await readPng(out)).rgb, saved.rgb, "the output equals the copy");
  });

  test("the capture window with a selection, marks and the toolbar", async () => {
    const capture = await start([join(makeHome().home, "out.png")]);
    await dragFrom([240, 160], [900, 560]);
    await xdo("key", "r");
    await dragFrom([280, 200], [480, 330]);
    await xdo("key", "a");
    await dragFrom([560, 420], [700, 260]);
    await xdo("key", "p");
    await xdo("mousemove", 300, 480, "mousedown", "1");
    for (let i = 1; i <= 8; i++) await xdo("mousemove", 300 + i * 20, 480 + (i % 2 ? -25 : 15));
    await xdo("mouseup", "1");
    await xdo("key", "m");
    await dragFrom([720, 200], [860, 300]);
    // Hover the confirm button (the toolbar is right-aligned under the selection) for its tooltip.
    await xdo("mousemove", 900 - 6 - 18, 560 + 10 + 6 + 18);
    await sleep(1200);
    mkdirSync(outputDir, { recursive: true });
    const file = join(outputDir, "capture-window.png");
    await x11(display, "import", ["-window", "root", file]);
    const shot = await readPng(file);
    assert.deepEqual(pixelOf(shot, 280, 260), red, "the rectangle mark on the screen");
    await xdo("key", "Escape");
    assert.equal(await exitCode(capture), 0);
  });
});
