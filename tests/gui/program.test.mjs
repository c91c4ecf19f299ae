// The real program under Xvfb: window "main" by language and screen size, the served page,
// the identity-key and credential commands from the page, second launch, tray and close, and
// the tray item registering at every start, with the watcher there first or coming later.

import { after, afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import {
  busNameHasOwner, cleanup, displayLog, driveProgram, geometry, invokeScript, launch, makeHome, programEnv, property, screenshot, sleep,
  startBus, startDisplay, startTrayHost, tools, waitFor, watchIconify, x11,
} from "./harness.mjs";

afterEach(cleanup);
after(cleanup);

// The program's last visible window. Fails at once when the program exits first, and with the
// program's standard error either way, so a start-up failure says what went wrong.
async function mainWindow(display, app) {
  const pid = app.child.pid;
  const shown = waitFor(async () => {
    const out = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => "");
    return out ? out.split("\n") : undefined;
  }, 30000, "a visible window of the program");
  const exited = app.exited.then((code) => {
    throw new Error(`the program exited (${code}) before it showed a window`);
  });
  try {
    const ids = await Promise.race([shown, exited]);
    return ids[ids.length - 1];
  } catch (error) {
    error.message += `\nprogram stderr:\n${app.stderr()}\nX server stderr:\n${displayLog(display)}`;
    throw error;
  } finally {
    exited.catch(() => {});
  }
}

async function isVisible(display, pid) {
  const out = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => "");
  return out.length > 0;
}

// How many colours the window shows: 1 until the page has painted.
async function paintedColours(display, id) {
  return Number(await x11(display, "import", ["-window", id, "-format", "%k", "info:"]));
}

// The window that holds the X input focus, or "" when none of the clients does.
async function focusedWindow(display) {
  return x11(display, "xdotool", ["getwindowfocus"]).catch(() => "");
}

async function title(display, id) {
  const out = await property(display, id, "_NET_WM_NAME");
  return JSON.parse(out.slice(out.indexOf("=") + 1).trim());
}

describe("window main", () => {
  const cases = [
    { lang: "zh_TW.UTF-8", screen: [1920, 1080], title: "訊嵐", size: [1152, 778] },
    { lang: "zh_CN.UTF-8", screen: [1024, 768], title: "讯岚", size: [950, 700] },
    { lang: "en_US.UTF-8", screen: [800, 600], title: "Quorvin", size: [800, 600] },
  ];
  for (const c of cases) {
    test(`${c.lang} on ${c.screen.join("×")}: "${c.title}", ${c.size.join("×")}, frameless, centred`, async () => {
      const display = await startDisplay(...c.screen);
      const bus = await startBus();
      const app = launch(programEnv({ display, bus, home: makeHome(), lang: c.lang }));
      const id = await mainWindow(display, app);
      assert.equal(await title(display, id), c.title);
      const box = await waitFor(async () => {
        const g = await geometry(display, id);
        return g.width === c.size[0] && g.height === c.size[1] ? g : undefined;
      }, 10000, `size ${c.size.join("×")}`);
      assert.equal(box.x, Math.round((c.screen[0] - c.size[0]) / 2));
      assert.equal(box.y, Math.round((c.screen[1] - c.size[1]) / 2));
      // _MOTIF_WM_HINTS: flags with the decorations bit, then decorations 0.
      assert.match(await property(display, id, "_MOTIF_WM_HINTS"), /= 0x2, 0x0, 0x0/);
      if (c.screen[0] === 1920) {
        await waitFor(async () => (await paintedColours(display, id)) > 1, 10000, "the page to paint");
        await screenshot(display, "main-window.png");
      }
    });
  }
});

describe("the page and its commands", () => {
  test("policy header, secure context, device name, identity key, remembered login and the sounds", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", HOSTNAME: "gui-test-host" } });
    // A throw-away unlocked keyring on the private bus for the credential store and the key protector.
    const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
      env, stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("test-password");
    await waitFor(() => busNameHasOwner(env, "org.freedesktop.secrets"), 10000, "the keyring on the bus");
    const page = await driveProgram(env);
    try {
      const served = await page.execute(`
        const response = await fetch("/index.html");
        return { status: response.status, policy: response.headers.get("content-security-policy"),
                 secure: isSecureContext, origin: location.origin, title: document.title };`);
      assert.equal(served.status, 200);
      assert.match(served.policy, /^default-src 'self'; script-src 'self' data: 'sha256-[A-Za-z0-9+/=]{44}'/);
      assert.equal(served.secure, true);
      assert.equal(served.title, "讯岚 · Quorvin");

      const invoke = (name, args) => page.execute(invokeScript, name, args);
      assert.deepEqual(await invoke("get_device_name"), { kind: "json", value: "Linux (gui-test-host)" });
      assert.deepEqual(await invoke("load_identity_key"), { kind: "json", value: null });
      const secret = "A".repeat(42) + "s";
      const publicKey = "B".repeat(42) + "p";
      assert.deepEqual(await invoke("save_identity_key", { secret, public: publicKey }), { kind: "json", value: null });
      assert.deepEqual(await invoke("load_identity_key"), { kind: "json", value: `${secret}\n${publicKey}\n` });
      assert.deepEqual(await invoke("save_identity_key", { secret: "short", public: publicKey }),
        { kind: "error", value: "身份密钥长度无效" });
      assert.deepEqual(await invoke("load_login_credential"), { kind: "json", value: null });
      assert.deepEqual(await invoke("save_login_credential", { value: '{"refreshToken":"r1"}' }), { kind: "json", value: null });
      assert.deepEqual(await invoke("load_login_credential"), { kind: "json", value: '{"refreshToken":"r1"}' });
      assert.deepEqual(await invoke("clear_login_credential"), { kind: "json", value: null });
      assert.deepEqual(await invoke("load_login_credential"), { kind: "json", value: null });
      assert.deepEqual(await invoke("cache_messages", {}), { kind: "error", value: "Command cache_messages not allowed by ACL" });

      // The four embedded sounds decode in WebKit (MP3 through GStreamer).
      const sounds = await page.execute(`
        const context = new OfflineAudioContext(1, 44100, 44100);
        const names = ["message-sent", "message-received", "notification", "message-deleted"];
        const durations = {};
        for (const name of names) {
          const response = await fetch("/sounds/" + name + ".mp3");
          if (!response.ok) throw new Error(name + ": HTTP " + response.status);
          durations[name] = (await context.decodeAudioData(await response.arrayBuffer())).duration;
        }
        return durations;`);
      assert.deepEqual(Object.keys(sounds).sort(), ["message-deleted", "message-received", "message-sent", "notification"]);
      for (const [name, duration] of Object.entries(sounds)) assert.ok(duration > 0.2 && duration < 2, `${name}: ${duration} s`);
    } finally {
      await page.close();
      keyring.kill("SIGTERM");
    }
  });
});

describe("tray, close and second launch", () => {
  const closeWindow = (display, id) => x11(display, join(tools, "x_close_window"), [id]);
  const hidden = (display, pid) => async () => !(await isVisible(display, pid));

  test("with a tray host: close hides, a second launch brings it back focused, 退出 ends with 0", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const env = programEnv({ display, bus, home: makeHome() });
    const tray = await startTrayHost(env);
    try {
      const app = launch(env);
      const id = await mainWindow(display, app);
      await tray.command("wait main_tray"); // the item's object path spells "-" as "_"
      assert.equal(await tray.command("labels"), "打开|退出");

      await closeWindow(display, id);
      await waitFor(hidden(display, app.child.pid), 10000, "the window to hide");
      assert.equal(app.child.exitCode, null);
      assert.notEqual(await focusedWindow(display), id, "a hidden window holds no focus");

      const second = launch(env, ["--ignored", "argument"]);
      assert.equal(await second.exited, 0);
      const shown = await mainWindow(display, app);
      assert.equal(shown, id);
      await waitFor(async () => (await focusedWindow(display)) === id, 5000, "the input focus on the shown window");

      await closeWindow(display, id);
      await waitFor(hidden(display, app.child.pid), 10000, "the window to hide again");
      await tray.command("click 打开");
      await mainWindow(display, app);

      // The icon's left click (the host's Activate) wakes the window; the menu stays for the right.
      await closeWindow(display, id);
      await waitFor(hidden(display, app.child.pid), 10000, "the window to hide a third time");
      await tray.command("activate");
      assert.equal(await mainWindow(display, app), id);
      assert.equal(await tray.command("labels"), "打开|退出");

      await tray.command("click 退出");
      assert.equal(await app.exited, 0);
    } finally {
      tray.stop();
    }
  });

  test("the item registers at each of 20 starts against a watcher already on the bus", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const env = programEnv({ display, bus, home: makeHome() });
    const tray = await startTrayHost(env);
    try {
      for (let start = 1; start <= 20; start++) {
        await tray.command("forget");
        const app = launch(env);
        const registered = await tray.command("wait main_tray").then(() => null, (error) => error);
        if (registered) {
          throw new Error(`start ${start}: ${registered.message}\nprogram stderr:\n${app.stderr()}\n` +
            `X server stderr:\n${displayLog(display)}`);
        }
        await tray.command("click 退出");
        assert.equal(await app.exited, 0, `start ${start}`);
      }
    } finally {
      tray.stop();
    }
  });

  test("a watcher that comes 2 s after the program gets the item, and close then hides", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const env = programEnv({ display, bus, home: makeHome() });
    const app = launch(env);
    const id = await mainWindow(display, app);
    await sleep(2000); // the scenario itself: a desktop whose tray starts late
    const tray = await startTrayHost(env);
    try {
      await tray.command("wait main_tray");
      await closeWindow(display, id);
      await waitFor(hidden(display, app.child.pid), 10000, "the window to hide");
      assert.equal(app.child.exitCode, null);
      await tray.command("click 打开");
      assert.equal(await mainWindow(display, app), id);
      await tray.command("click 退出");
      assert.equal(await app.exited, 0);
    } finally {
      tray.stop();
    }
  });

  test("without a tray host: close minimises the window and the program keeps running", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const env = programEnv({ display, bus, home: makeHome() });
    const { next } = await watchIconify(env);
    const app = launch(env);
    const id = await mainWindow(display, app);
    await closeWindow(display, id);
    assert.equal(await Promise.race([next(), app.exited.then((code) => `exited ${code}`)]), `iconify ${id}`);
    assert.equal(app.child.exitCode, null);
    assert.equal(await isVisible(display, app.child.pid), true, "no window manager here to take it away");

    // Closing again asks again; a second launch hands over to the running program.
    await closeWindow(display, id);
    assert.equal(await next(), `iconify ${id}`);
    const second = launch(env);
    assert.equal(await second.exited, 0);
    assert.equal(app.child.exitCode, null);
  });
});
