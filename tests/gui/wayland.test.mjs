// The real program in a Wayland session without an X server: weston's headless compositor, a
// private bus with the fake desktop portal, the keyring and the fake tray host, against a private
// stand-in. Start-up and sign-in, a message sent and one received, the window hidden to the tray
// and a toast on the bus, screen capture
// through the portal (the PNG holds the portal's pixels; a refused portal is the run's error),
// the capture shortcut bound through the portal's GlobalShortcuts and started by its Activated,
// `quorvin --capture` to the running program, and the refusal where the portal has no shortcuts.
// DISPLAY names a trap that counts X connection attempts: none may come. The headless compositor
// has no seat (no input devices, no data device), so the clipboard, drops and the chrome's
// move and resize, which need one, are not tried here.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { captureHelpers, cleanup, driveProgramWithStandin, invokeScript, launch, makeHome, signInWithForm, signedIn, startBus,
  startKeyring, startNotificationServer, startTrayHost, waitFor, pngRgb } from "./harness.mjs";
import {
  captureInput, cleanupWayland, patternAt, startPortal, startWayland, startXTrap, waylandProgramEnv, writePatternPng,
} from "./wayland.mjs";

after(async () => {
  await cleanup();
  await cleanupWayland();
});

const A = { account: "79001", password: "pw-wayland-a" };
const B = { account: "79002", password: "pw-wayland-b" };
const [width, height] = [1600, 1000];

// The page's call of capture_screenshot; the PNG comes back base64-encoded.
const captureScript = `
  const response = await fetch("/__ipc/capture_screenshot", {
    method: "POST", headers: { "Content-Type": "application/json" }, body: "{}" });
  const kind = response.headers.get("x-quorvin-reply");
  if (kind !== "bytes") return { kind, value: await response.json() };
  const bytes = new Uint8Array(await response.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return { kind, base64: btoa(text) };`;


test("the program in a Wayland session: sign-in, messages, tray and toast, capture and its shortcut through the portal", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const seeded = await control.seed({
      users: [
        { accountNumber: A.account, displayName: "周宁", password: A.password },
        { accountNumber: B.account, displayName: "林晓雨", password: B.password },
      ],
      contacts: [[A.account, B.account]],
      conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "在 Wayland 下也能收到吗？" }] }],
    });
    const [direct] = seeded.conversations;

    const home = makeHome();
    const wayland = await startWayland(width, height, { runtime: home.runtime });
    const xTrap = await startXTrap();
    const bus = await startBus();
    const probe = join(home.home, "frame-probe");
    const input = await captureInput(home.home);
    const env = waylandProgramEnv({
      wayland, bus, home, xTrap,
      extra: {
        QUORVIN_AUTOMATION: "1", QUORVIN_EPHEMERAL: "0", QUORVIN_TEST_SERVICE_URL: standin.url,
        QUORVIN_CAPTURE_FRAME_PROBE: probe, QUORVIN_CAPTURE_INPUT: input.path,
      },
    });
    await startKeyring(env);
    const tray = await startTrayHost(env);
    const portal = await startPortal(env, { image: await writePatternPng(home.home, width, height) });
    const notifications = await startNotificationServer(env);

    const page = await driveProgramWithStandin(env, home);
    await page.setScriptTimeout(60000);
    await page.waitForElement(".pow-line.ready", 30000);
    // WebKit paints only on a change: the shot waits for the fonts and two frames.
    await page.execute(`await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    await wayland.screenshot("wayland-login.png");
    await signInWithForm(page, A);
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");

    // A message typed and sent with Enter reaches B; B's reply shows as the last row.
    const b = await standin.signIn(B.account, B.password);
    const socket = await standin.socket(b.accessToken);
    await socket.drain();
    await page.execute(`window.__quorvinProbe.select(arguments[0]);`, direct);
    const text = "Wayland 下发出的消息。";
    await page.waitForElement(`textarea[data-conversation="${direct}"]`);
    await page.type(`textarea[data-conversation="${direct}"]`, text + "\uE007");
    const arrived = await waitFor(async () => {
      const frame = await socket.next(20000).catch(() => null);
      if (!frame || frame.body.case !== "newMessage" || frame.body.value.conversationId !== direct) return undefined;
      const payload = frame.body.value.payload?.body;
      return payload?.case === "plain" ? new TextDecoder().decode(payload.value) : undefined;
    }, 40000, "the message on B's socket");
    assert.equal(arrived, text);
    const reply = await control.send({ userId: seeded.users[B.account], conversationId: direct, text: "收到了。" });
    await waitFor(() => page.execute(`
      const rows = document.querySelectorAll(".message-list [data-message-seq]");
      return rows.length > 0 && rows[rows.length - 1].getAttribute("data-message-seq") === String(arguments[0]);`,
    reply.message.seq), 30000, "the reply as the last row");
    await page.execute(`await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
    await wayland.screenshot("wayland-signed-in.png");

    // The tray's item on the bus, with its menu.
    await tray.command("wait main_tray");
    assert.match(await tray.command("labels"), /退出/);

    // Closed through the chrome with a tray present, the window hides; B's next message is a
    // toast on the bus, and the tray's 打开 brings the window back.
    await page.click(".desktop-window-close");
    await waitFor(async () => !(await page.execute(`return document.visibilityState === "visible";`)), 10000, "the window to hide");
    await control.send({ userId: seeded.users[B.account], conversationId: direct, text: "窗口收起后的消息。" });
    const toast = await waitFor(async () => (await notifications.calls()).find((c) => c.body.includes("窗口收起后的消息")), 20000, "a toast");
    assert.equal(toast.summary, "林晓雨");
    await tray.command("click 打开");
    await waitFor(() => page.execute(`return document.visibilityState === "visible";`), 10000, "the window to show again");

    // A capture from the page: the portal's image, a dragged selection, Enter.
    const captured = page.execute(captureScript);
    await waitFor(() => existsSync(probe), 20000, "the capture window");
    rmSync(probe);
    await input.send("press 1 300 200", "move 400 300", "release 1 500 350", "key Return");
    const answer = await captured;
    assert.equal(answer.kind, "bytes", JSON.stringify(answer));
    const image = await pngRgb(Buffer.from(answer.base64, "base64"));
    assert.deepEqual([image.width, image.height], [200, 150]);
    let mismatches = 0;
    for (let y = 0; y < image.height; y++)
      for (let x = 0; x < image.width; x++) {
        const at = (y * image.width + x) * 3;
        const [r, g, bl] = patternAt(300 + x, 200 + y);
        if (image.rgb[at] !== r || image.rgb[at + 1] !== g || image.rgb[at + 2] !== bl) mismatches++;
      }
    assert.equal(mismatches, 0, "the capture is the portal's image");

    // A refused portal: the run's error names it, and no window opened.
    await portal.answer("refuse");
    const refused = await page.execute(captureScript);
    assert.equal(refused.kind, "error");
    assert.match(refused.value, /^截屏窗口启动失败：PortalError: 桌面拒绝了截屏请求(\n|$)/);
    assert.equal(existsSync(probe), false);

    // The capture shortcut through the portal's GlobalShortcuts: the page's stored chord is bound
    // with its trigger, and the portal's Activated starts a capture.
    await portal.answer("ok");
    const id = "screenshot-Control+Alt+KeyA";
    const bound = await waitFor(async () => (await portal.calls()).find((c) => c.method === "BindShortcuts"), 20000, "the binding");
    assert.deepEqual(bound.shortcuts, [[id, { description: "截取屏幕", preferred_trigger: "CTRL+ALT+a" }]]);
    const captureShown = async (what) => {
      await waitFor(() => existsSync(probe), 20000, what);
      rmSync(probe);
      await input.send("key Escape");
      await waitFor(() => captureHelpers(probe).length === 0, 10000, `the helper to end (${what})`);
    };
    assert.equal(await portal.activate(id), "ok");
    await captureShown("the capture window of the portal's shortcut");

    // `quorvin --capture`, handed to the running program, starts one too.
    const second = launch(env, ["--capture"]);
    assert.equal(await second.exited, 0, second.stderr());
    await captureShown("the capture window of --capture");

    // Disabling releases the binding: its session is closed.
    const invoke = (name, args) => page.execute(invokeScript, name, args);
    assert.deepEqual(await invoke("set_screenshot_shortcut", { enabled: false, shortcut: null }), { kind: "json", value: null });
    await waitFor(async () => (await portal.calls()).some((c) => c.method === "Close" && c.session === bound.session), 10000, "the session closed");

    // A portal without GlobalShortcuts: the setting is refused as on a desktop without them.
    portal.stop();
    const plain = await startPortal(env, { image: join(home.home, "portal-screen.png"), shortcuts: false });
    assert.deepEqual(await invoke("set_screenshot_shortcut", { enabled: true, shortcut: "Control+Alt+KeyA" }),
      { kind: "error", value: "当前桌面不支持全局截屏快捷键" });
    assert.equal((await plain.calls()).length, 0);

    assert.equal(xTrap.attempts(), 0, "nothing opened an X connection");
    await page.waitForElement(signedIn);
    await tray.command("click 退出");
    assert.equal(await page.exited(), 0);
    await page.close();
  } finally {
    await standin.stop();
  }
});
