// The real program under Xvfb: window "main" by language and screen size, the served page,
// the identity-key and credential commands from the page, second launch, tray and close.

import { after, afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { createInterface } from "node:readline";
import {
  cleanup, driveProgram, geometry, invokeScript, launch, makeHome, programEnv, property, screenshot, sleep,
  startBus, startDisplay, waitFor, x11,
} from "./harness.mjs";

const tools = process.env.QUORVIN_TOOLS ?? join(import.meta.dirname, "../../build/dev/tests/gui");

afterEach(cleanup);
after(cleanup);

async function mainWindow(display, pid) {
  const ids = await waitFor(async () => {
    const out = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => "");
    return out ? out.split("\n") : undefined;
  }, 20000, "a visible window of the program");
  return ids[ids.length - 1];
}

async function isVisible(display, pid) {
  const out = await x11(display, "xdotool", ["search", "--onlyvisible", "--pid", String(pid)]).catch(() => "");
  return out.length > 0;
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
      const id = await mainWindow(display, app.child.pid);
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
        await sleep(1500); // let the page paint before the picture
        await screenshot(display, "main-window.png");
      }
    });
  }
});

describe("the page and its commands", () => {
  test("policy header, secure context, device name, identity key and remembered login", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home, extra: { QUORVIN_AUTOMATION: "1", HOSTNAME: "gui-test-host" } });
    // A throw-away unlocked keyring on the private bus for the credential store and the key protector.
    const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
      env, stdio: ["pipe", "ignore", "ignore"],
    });
    keyring.stdin.end("test-password");
    await sleep(500);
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
    } finally {
      await page.close();
      keyring.kill("SIGTERM");
    }
  });
});

// The stand-in tray host as a child process, driven line by line.
async function startTrayHost(env) {
  const child = spawn(join(tools, "fake_tray_host_tool"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  lines.on("line", (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
  const next = () => new Promise((done) => (queue.length ? done(queue.shift()) : waiting.push(done)));
  assert.equal(await next(), "ready");
  const command = async (text) => {
    child.stdin.write(text + "\n");
    const answer = await next();
    if (!answer.startsWith("ok")) throw new Error(`tray host: ${answer}`);
    return answer.slice(3);
  };
  return { command, stop: () => child.kill("SIGTERM") };
}

describe("tray, close and second launch", () => {
  // One run of the scenario on a fresh display, bus and home.
  async function trayScenario() {
    const display = await startDisplay();
    const bus = await startBus();
    const home = makeHome();
    const env = programEnv({ display, bus, home });
    const tray = await startTrayHost(env);
    try {
      const app = launch(env);
      const id = await mainWindow(display, app.child.pid);
      await tray.command("wait main_tray"); // the item's object path spells "-" as "_"
      assert.equal(await tray.command("labels"), "打开|退出");

      await x11(display, join(tools, "x_close_window"), [id]);
      await waitFor(async () => !(await isVisible(display, app.child.pid)), 10000, "the window to hide");
      assert.equal(app.child.exitCode, null);

      const second = launch(env, ["--ignored", "argument"]);
      assert.equal(await second.exited, 0);
      const shown = await mainWindow(display, app.child.pid);
      assert.equal(shown, id);
      await waitFor(async () => (await x11(display, "xdotool", ["getwindowfocus"])) === id ||
        (await property(display, id, "_NET_WM_STATE")).indexOf("HIDDEN") < 0, 5000, "focus");

      await x11(display, join(tools, "x_close_window"), [id]);
      await waitFor(async () => !(await isVisible(display, app.child.pid)), 10000, "the window to hide again");
      await tray.command("click 打开");
      await mainWindow(display, app.child.pid);

      await tray.command("click 退出");
      assert.equal(await app.exited, 0);
    } finally {
      tray.stop();
    }
  }

  test("with a tray host: close hides, a second launch brings it back, 退出 ends with 0", async () => {
    try {
      await trayScenario();
    } catch (error) {
      // Rarely (once in several runs under ctest) the indicator never registers with a watcher
      // that was already on the bus when it started; a fresh start registers. Any other failure counts.
      if (!String(error?.message).includes("no tray item")) throw error;
      console.log(`# tray item did not register; running once more: ${error.message}`);
      await cleanup();
      await trayScenario();
    }
  });

  test("without a tray host: close does not leave an unreachable window; the process ends with 0", async () => {
    const display = await startDisplay();
    const bus = await startBus();
    const app = launch(programEnv({ display, bus, home: makeHome() }));
    const id = await mainWindow(display, app.child.pid);
    await sleep(500); // the tray reports that no host holds it within a few tens of ms
    await x11(display, join(tools, "x_close_window"), [id]);
    assert.equal(await app.exited, 0);
  });
});
