// The page's hold of the microphone in the real program, with WebKit's mock capture devices and
// the fake tray host: while a track is live the window title and the tray's title say
// "正在使用麦克风"; a page that keeps its track loses it at about 65 s, and closing the window to
// the tray ends a new one at once. Both end as WebKit's "ended" event of the track.

import { after, test } from "node:test";
import assert from "node:assert/strict";
import {
  cleanup, closeToTray, driveProgram, makeHome, programEnv, shownProgramWindow, startBus, startDisplay, startTrayHost, waitFor, x11,
} from "./harness.mjs";

after(cleanup);

const IN_USE = "讯岚 · 正在使用麦克风";
const PLAIN = "讯岚";

// Opens the microphone and keeps the track; `window.__microphone` records when it ended.
const HOLD = `
  const stream = await navigator.mediaDevices.getUserMedia({ audio: true });
  const [track] = stream.getAudioTracks();
  const held = { track, began: performance.now(), ended: null };
  track.addEventListener("ended", () => (held.ended = performance.now()));
  window.__microphone = held;
  return track.readyState;`;

const heldFor = (page) =>
  page.execute(`const held = window.__microphone;
    return { state: held.track.readyState, seconds: held.ended === null ? null : (held.ended - held.began) / 1000 };`);

test("a page's microphone shows in the title and the tray, ends after 65 s and when the window is hidden", { timeout: 240_000 }, async () => {
  const display = await startDisplay();
  const bus = await startBus();
  const env = programEnv({ display, bus, home: makeHome(), extra: { QUORVIN_MOCK_CAPTURE: "1", QUORVIN_AUTOMATION: "1" } });
  const tray = await startTrayHost(env);
  const page = await driveProgram(env);
  await page.setScriptTimeout(60_000);
  await tray.command("wait main_tray");
  const window = await waitFor(() => shownProgramWindow(display), 20000, "the program's window");
  const titles = async () => ({ window: await x11(display, "xdotool", ["getwindowname", window]), tray: await tray.command("title") });
  assert.deepEqual(await titles(), { window: PLAIN, tray: PLAIN });

  assert.equal(await page.execute(HOLD), "live");
  await waitFor(async () => (await titles()).window === IN_USE, 10000, "the title to show the microphone");
  assert.deepEqual(await titles(), { window: IN_USE, tray: IN_USE });
  // Still held, and shown, well into the minute a recording may take.
  await new Promise((done) => setTimeout(done, 55_000));
  assert.deepEqual(await heldFor(page), { state: "live", seconds: null });
  assert.deepEqual(await titles(), { window: IN_USE, tray: IN_USE });
  const ended = await waitFor(async () => (await heldFor(page)).seconds ?? undefined, 20000, "the track to end");
  assert.ok(ended > 63 && ended < 68, `the track ended after ${ended.toFixed(1)} s`);
  assert.equal((await heldFor(page)).state, "ended");
  await waitFor(async () => (await titles()).window === PLAIN, 10000, "the title without the microphone");
  assert.deepEqual(await titles(), { window: PLAIN, tray: PLAIN });

  // A new hold ends as soon as the window goes to the tray.
  assert.equal(await page.execute(HOLD), "live");
  await waitFor(async () => (await titles()).tray === IN_USE, 10000, "the tray to show the microphone");
  await closeToTray(display);
  const hidden = await waitFor(async () => (await heldFor(page)).seconds ?? undefined, 5000, "the track to end with the window hidden");
  assert.ok(hidden < 10, `the track ended after ${hidden.toFixed(1)} s`);
  await waitFor(async () => (await tray.command("title")) === PLAIN, 5000, "the tray's title without the microphone");

  await tray.command("click 退出");
  await page.close();
});
