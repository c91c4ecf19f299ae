// Screen capture in the real program with the real helper under Xvfb: a capture started by the
// page returns exactly the dragged region of a test pattern and puts the same image on the
// clipboard; the global shortcut starts one capture per press, with Num Lock on too; a chord
// another client holds is refused and the previous one keeps working. Input goes through XTest.

import { after, afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { captureHelpers, cleanup, driveProgramWithStandin, invokeScript, makeHome, programEnv, quitThroughTray, sleep, startBus,
  startDisplay, startKeyring, startTrayHost, waitFor, x11, pngRgb } from "./harness.mjs";

const run = promisify(execFile);
const tools = process.env.QUORVIN_TOOLS ?? join(import.meta.dirname, "../../build/dev/tests/gui");
const patternTool = process.env.QUORVIN_PATTERN_TOOL ?? join(import.meta.dirname, "../../build/dev/capture/helper/x_test_client");
const chord = { text: "Control+Alt+KeyA", keys: "ctrl+alt+a" };
const other = { text: "Control+Alt+KeyB", keys: "ctrl+alt+b", grab: ["b", "control", "alt"] };

// X clients of the test itself, ended before the display goes.
const clients = [];
const client = (path, args, display) => {
  const child = spawn(path, args, { env: { ...process.env, DISPLAY: display }, stdio: ["ignore", "pipe", "inherit"] });
  clients.push(child);
  return child;
};
const firstLine = (child) => new Promise((done, fail) => {
  child.stdout.once("data", (chunk) => done(String(chunk).trim()));
  child.once("exit", (code) => fail(new Error(`${child.spawnfile} exited (${code})`)));
});
async function endClients() {
  while (clients.length) clients.pop().kill("SIGKILL");
  await cleanup();
}
afterEach(endClients);
after(endClients);

/** The test pattern x_test_client sets as the root background. */
const patternAt = (x, y) => [x & 255, y & 255, (7 * x + 13 * y) & 255];

/** The display with the pattern, and the program under WebDriver with a capture grant. */
async function start() {
  const display = await startDisplay(1920, 1080);
  const bus = await startBus();
  assert.equal(await firstLine(client(patternTool, ["pattern"], display)), "ready");
  const home = makeHome();
  const probe = join(home.home, "frame-probe");
  // The helper inherits the program's environment, and with it where to mark its first frame.
  const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", QUORVIN_CAPTURE_FRAME_PROBE: probe } });
  // The credential store answers, so the login form shows (it revokes any grant when it first
  // shows: grant only after that).
  await startKeyring(env);
  const tray = await startTrayHost(env);
  const page = await driveProgramWithStandin(env, home);
  await page.setScriptTimeout(60000);
  await page.waitForElement(".login-submit", 30000);
  const invoke = (name, args) => page.execute(invokeScript, name, args);
  assert.deepEqual(await invoke("set_screenshot_access", { token: "gui-session", unlocked: true }), { kind: "json", value: null });
  const xdo = (...args) => x11(display, "xdotool", args.map(String));
  return { display, home, probe, page, invoke, xdo, quit: () => quitThroughTray(tray, page) };
}

/** Waits for a capture window's first frame; answers after forgetting the mark. */
async function captureShown(probe, what) {
  await waitFor(() => existsSync(probe), 15000, what);
  rmSync(probe);
}


/** How many pixels differ from the pattern at `origin`. */
function mismatches(image, origin) {
  let count = 0;
  for (let y = 0; y < image.height; y++)
    for (let x = 0; x < image.width; x++) {
      const at = (y * image.width + x) * 3;
      const [r, g, b] = patternAt(origin[0] + x, origin[1] + y);
      if (image.rgb[at] !== r || image.rgb[at + 1] !== g || image.rgb[at + 2] !== b) count++;
    }
  return count;
}

// The page's call of capture_screenshot; the PNG comes back base64-encoded.
const captureScript = `
  const response = await fetch("/__ipc/capture_screenshot", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  const kind = response.headers.get("x-quorvin-reply");
  if (kind !== "bytes") return { kind, value: await response.text() };
  const bytes = new Uint8Array(await response.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { kind, base64: btoa(text) };`;

describe("screen capture in the program", () => {
  test("from the page: the dragged region of the screen as PNG bytes, and the same image on the clipboard", async () => {
    const { display, probe, page, xdo, quit } = await start();
    const reply = page.execute(captureScript);
    await captureShown(probe, "the capture window");
    // Away from the program's centred window, over the root's pattern.
    const [from, to] = [[40, 30], [360, 270]];
    await xdo("mousemove", from[0], from[1], "mousedown", 1);
    await xdo("mousemove", 200, 150);
    // The server delivers the release before the key, and the helper applies each as it comes.
    await xdo("mousemove", to[0], to[1], "mouseup", 1);
    await xdo("key", "Return");
    const answer = await reply;
    assert.equal(answer.kind, "bytes", JSON.stringify(answer));
    const bytes = Buffer.from(answer.base64, "base64");
    const image = await pngRgb(bytes);
    assert.deepEqual([image.width, image.height], [320, 240]);
    assert.equal(mismatches(image, from), 0, "the page's image is the pattern's region");

    const { stdout: clipped } = await run("xclip", ["-o", "-selection", "clipboard", "-t", "image/png"], {
      env: { ...process.env, DISPLAY: display }, encoding: "buffer", maxBuffer: 1 << 26, timeout: 10000,
    });
    const copy = await pngRgb(clipped);
    assert.deepEqual([copy.width, copy.height], [320, 240]);
    assert.ok(copy.rgb.equals(image.rgb), "the clipboard holds the same image");
    await quit();
  });

  test("the shortcut: one capture per press, with Num Lock on too; a chord held elsewhere is refused and the old one stays", async () => {
    const { display, probe, invoke, xdo, quit } = await start();
    const keyTool = join(tools, "x_key_tool");
    const modifiers = async () => Number(await x11(display, keyTool, ["modifiers"]));
    const numLock = 0x10; // Mod2
    // One press; the capture window comes, Esc ends it, and no second capture follows.
    const pressOnce = async (what) => {
      await xdo("key", chord.keys);
      await captureShown(probe, `the capture window (${what})`);
      assert.equal(captureHelpers(probe).length, 1, `one helper runs (${what})`);
      await xdo("key", "Escape");
      await waitFor(() => captureHelpers(probe).length === 0, 10000, `the helper to end (${what})`);
      await sleep(1000);
      assert.equal(existsSync(probe), false, `no second capture (${what})`);
      assert.equal(captureHelpers(probe).length, 0, `no second capture (${what})`);
    };
    assert.deepEqual(await invoke("set_screenshot_shortcut", { enabled: true, shortcut: chord.text }), { kind: "json", value: null });
    assert.equal((await modifiers()) & numLock, 0);
    await pressOnce("Num Lock off");

    await xdo("key", "Num_Lock");
    assert.equal((await modifiers()) & numLock, numLock, "Num Lock is on");
    await pressOnce("Num Lock on");
    await xdo("key", "Num_Lock");

    assert.equal(await firstLine(client(keyTool, ["grab", ...other.grab], display)), "grabbed");
    assert.deepEqual(await invoke("set_screenshot_shortcut", { enabled: true, shortcut: other.text }),
      { kind: "error", value: "无法注册截屏快捷键，可能已被其他程序占用，请更换组合键" });
    await pressOnce("the previous chord after the refusal");
    // The other client's chord reaches that client, not the program.
    await xdo("key", other.keys);
    await sleep(1000);
    assert.equal(existsSync(probe), false, "the refused chord starts nothing");
    await quit();
  });
});
