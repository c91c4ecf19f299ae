// Helpers for tests that run the real program: a private X display and session bus per
// test, the program in a throw-away home, and X11 queries through xdotool and xprop.

import { spawn, execFile } from "node:child_process";
import { mkdtempSync, mkdirSync, readdirSync, readFileSync, readlinkSync, rmSync, chmodSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { promisify } from "node:util";

const run = promisify(execFile);
export const root = resolve(import.meta.dirname, "../..");
export const program = process.env.QUORVIN_BIN ?? join(root, "build/dev/shell/quorvin");
export const outputDir = process.env.QUORVIN_TEST_OUTPUT ?? join(root, "test-output");
/** The build's test tools (the fake tray host, the X key and window tools). */
export const tools = process.env.QUORVIN_TOOLS ?? join(root, "build/dev/tests/gui");
/** The signed-in layout on its chat page. */
export const signedIn = '.app-shell.authenticated .chat-shell[data-page="chat"]';

const cleanups = [];
/**
 * Runs every cleanup (the last registered first), then throws what failed, so a test whose
 * teardown broke fails instead of passing over it.
 */
export async function cleanup() {
  const failures = [];
  while (cleanups.length) {
    try {
      await cleanups.pop()();
    } catch (error) {
      failures.push(error);
    }
  }
  if (failures.length === 1) throw failures[0];
  if (failures.length > 1) throw new AggregateError(failures, `${failures.length} cleanups failed: ${failures.map(String).join("; ")}`);
}

/** Registers `step` to run at the next cleanup(), before the steps registered earlier. */
export function onCleanup(step) {
  cleanups.push(step);
}

export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

/** Polls `probe` until it answers a value other than undefined/false, or fails after `ms`. */
/**
 * Screenshots of the program's page in the light and the dark theme, `<name>-<theme>-program.png`,
 * each after fonts and two frames have settled; the page is left in the light theme.
 */
export async function themeShots(page, name) {
  for (const theme of ["light", "dark"]) {
    await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
    // Colour transitions the switch starts (a selected row, a button) run out before the shot.
    await page.execute(`await document.fonts.ready;
      const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      await frames();
      await Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {})));
      await frames();`);
    await page.screenshot(`${name}-${theme}-program.png`);
  }
  await page.execute(`document.documentElement.dataset.theme = "light";`);
}

export async function waitFor(probe, ms = 10000, what = "condition") {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last !== undefined && last !== false && last !== null) return last;
    } catch (error) {
      last = error;
    }
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : String(last)}`);
}

function readLine(stream) {
  return new Promise((done, fail) => {
    let text = "";
    stream.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) done(text.slice(0, end).trim());
    });
    stream.on("error", fail);
    stream.on("end", () => fail(new Error("stream ended before a line")));
  });
}

const displayLogs = new Map();

/**
 * Starts Xvfb with one screen of the given size; answers the DISPLAY value. `-noreset`: by
 * default the server resets itself whenever its last client leaves (a second or more under load,
 * keymaps compiled again), and a client connecting meanwhile may find no display, so a program
 * started right after another had ended could not open it.
 */
export async function startDisplay(width = 1920, height = 1080) {
  const child = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", `${width}x${height}x24`, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  cleanups.push(async () => child.kill("SIGTERM"));
  const number = await readLine(child.stdout);
  displayLogs.set(`:${number}`, () => log);
  return `:${number}`;
}

/** What the X server of `display` (started by startDisplay) wrote to its standard error so far. */
export function displayLog(display) {
  return displayLogs.get(display)?.() ?? "";
}

/** Starts a private session bus with nothing activatable; answers its address. */
export async function startBus() {
  const child = spawn(
    "dbus-daemon",
    ["--config-file", join(root, "tests/dbus/session.conf"), "--print-address=1", "--nofork"],
    { stdio: ["ignore", "pipe", "ignore"] },
  );
  cleanups.push(async () => child.kill("SIGTERM"));
  return readLine(child.stdout);
}

/** A throw-away home with private data and runtime folders. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), "quorvin-gui-"));
  const runtime = join(home, "run");
  mkdirSync(runtime, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  cleanups.push(async () => rmSync(home, { recursive: true, force: true }));
  return { home, runtime, data: join(home, "data") };
}

export function programEnv({ display, bus, home, lang = "zh_CN.UTF-8", extra = {} }) {
  const env = {
    PATH: process.env.PATH,
    HOME: home.home,
    XDG_DATA_HOME: home.data,
    XDG_RUNTIME_DIR: home.runtime,
    XDG_CONFIG_HOME: join(home.home, "config"),
    XDG_CACHE_HOME: join(home.home, "cache"),
    DISPLAY: display,
    GDK_BACKEND: "x11",
    NO_AT_BRIDGE: "1",
    LANG: lang,
    QUORVIN_EPHEMERAL: "1",
    ...extra,
  };
  if (bus) env.DBUS_SESSION_BUS_ADDRESS = bus;
  return env;
}

/** Starts the program; answers {child, exited (promise of the exit code), stderr()}. */
export function launch(env, args = [], { binary = program } = {}) {
  const child = spawn(binary, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  child.stdout.on("data", () => {});
  const exited = new Promise((done) => child.on("exit", (code, signal) => done(code ?? signal)));
  cleanups.push(async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill("SIGTERM");
      await Promise.race([exited, sleep(2000)]);
      child.kill("SIGKILL");
    }
  });
  return { child, exited, stderr: () => stderr };
}

export async function x11(display, command, args) {
  const { stdout } = await run(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 10000 });
  return stdout.trim();
}

/** The ids of the program's visible top-level windows whose title is `title`. */
export async function findWindows(display, title, { onlyVisible = true } = {}) {
  try {
    const args = ["search"];
    if (onlyVisible) args.push("--onlyvisible");
    args.push("--name", `^${title}$`);
    const out = await x11(display, "xdotool", args);
    return out ? out.split("\n") : [];
  } catch {
    return [];
  }
}

export async function geometry(display, id) {
  const out = await x11(display, "xdotool", ["getwindowgeometry", "--shell", id]);
  const values = Object.fromEntries(out.split("\n").map((line) => line.split("=")));
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

export async function property(display, id, name) {
  return x11(display, "xprop", ["-id", id, name]);
}

export async function screenshot(display, name) {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, name);
  await x11(display, "import", ["-window", "root", file]);
  return file;
}

export { writeFileSync };

/** A free TCP port on 127.0.0.1, reserved for this test until it ends. */
export async function freePort() {
  const { createServer } = await import("node:net");
  // Below the range the kernel hands out for port 0 (WebKit's own inspector port, the stand-ins'),
  // so no such port can be it; a mark file keeps two tests running side by side off the same one.
  const [ephemeral] = readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/).map(Number);
  const low = 10000;
  const high = Math.max(low + 1000, (ephemeral || 32768) - 1);
  const marks = join(tmpdir(), "quorvin-test-ports");
  mkdirSync(marks, { recursive: true });
  for (let tries = 0; tries < 500; tries++) {
    const port = low + Math.floor(Math.random() * (high - low));
    const mark = join(marks, String(port));
    try {
      if (Date.now() - statSync(mark).mtimeMs < 3_600_000) continue;
      rmSync(mark, { force: true });
    } catch {
      // no mark: the port is not taken by a test
    }
    try {
      writeFileSync(mark, String(process.pid), { flag: "wx" });
    } catch {
      continue;
    }
    const free = await new Promise((done) => {
      const server = createServer();
      server.once("error", () => done(false));
      server.listen(port, "127.0.0.1", () => server.close(() => done(true)));
    });
    if (free) {
      cleanups.push(async () => rmSync(mark, { force: true }));
      return port;
    }
  }
  throw new Error("no free port below the ephemeral range");
}

/**
 * Starts WebKitWebDriver and a session that launches the program with `env`; answers
 * {execute(script, ...args) → value of the async script, close()}.
 */
export async function driveProgram(env, { binary = program, args = [] } = {}) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: ["ignore", "ignore", "pipe"] });
  cleanups.push(async () => driver.kill("SIGTERM"));
  // The program's own output goes through the driver: kept, to say why a session ended.
  let output = "";
  driver.stderr.on("data", (chunk) => (output = (output + chunk).slice(-6000)));
  const base = `http://127.0.0.1:${port}`;
  const call = async (method, path, body) => {
    const response = await fetch(base + path, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await response.json();
    if (reply.value && reply.value.error) {
      const ended = reply.value.error === "invalid session id" ? `\n--- the driver's and the program's output:\n${output}` : "";
      throw new Error(`${reply.value.error}: ${reply.value.message}${ended}`);
    }
    return reply.value;
  };
  await waitFor(() => fetch(`${base}/status`).then((r) => r.ok), 10000, "WebKitWebDriver");
  const session = await call("POST", "/session", {
    capabilities: {
      alwaysMatch: {
        browserName: "quorvin",
        "webkitgtk:browserOptions": { binary, args },
      },
    },
  });
  const id = session.sessionId;
  let open = true;
  const close = async () => {
    if (!open) return;
    open = false;
    await call("DELETE", `/session/${id}`).catch(() => {});
  };
  cleanups.push(close);
  const element = "element-6066-11e4-a52e-4f735466cecf";
  const find = async (selector) => {
    const found = await call("POST", `/session/${id}/element`, { using: "css selector", value: selector });
    return found[element];
  };
  return {
    /** The last few KB the driver and the program wrote to standard error. */
    output: () => output,
    /** The WebDriver id of the first element matching `selector`, waiting up to `ms` for it. */
    waitForElement: (selector, ms = 20000) => waitFor(() => find(selector), ms, `an element ${selector}`),
    /**
     * Writes the page as WebDriver renders it to `name` in the output folder (the X root may miss it).
     * Without accelerated compositing (software GL) WebKit answers a screenshot only after the page
     * next paints, which a still page never does: until the answer comes, a transparent outline of
     * the root is switched every 200 ms, which paints and looks the same.
     */
    screenshot: async (name) => {
      mkdirSync(outputDir, { recursive: true });
      const file = join(outputDir, name);
      let answered = false;
      const shot = call("GET", `/session/${id}/screenshot`).finally(() => (answered = true));
      const repaint = (async () => {
        for (let turn = 0; !answered; turn++) {
          await sleep(200);
          if (answered) break;
          await call("POST", `/session/${id}/execute/sync`, {
            script: `document.documentElement.style.outline = arguments[0] ? "1px solid transparent" : ""; return null;`,
            args: [turn % 2 === 0],
          }).catch(() => {});
        }
        await call("POST", `/session/${id}/execute/sync`, { script: `document.documentElement.style.outline = ""; return null;`, args: [] }).catch(() => {});
      })();
      const bytes = await shot;
      await repaint;
      writeFileSync(file, Buffer.from(bytes, "base64"));
      return file;
    },
    /** Clicks the element matching `selector` as a user would. */
    click: async (selector) => {
      await call("POST", `/session/${id}/element/${await find(selector)}/click`, {});
    },
    /**
     * Runs `script` (a synchronous page script answering an element or null) until it answers an
     * element, up to `ms`, then clicks that element through WebDriver: scrolled into view and
     * hit-tested, so a covered, hidden or zero-sized element fails as it would for a user.
     */
    clickFound: async (script, args = [], ms = 15000, what = "an element to click") => {
      const found = await waitFor(async () => {
        const value = await call("POST", `/session/${id}/execute/sync`, { script, args });
        return value && value[element] ? value[element] : undefined;
      }, ms, what);
      await call("POST", `/session/${id}/element/${found}/click`, {});
    },
    /** Clears the field matching `selector` and types `text` into it. */
    type: async (selector, text) => {
      const target = await find(selector);
      await call("POST", `/session/${id}/element/${target}/clear`, {});
      await call("POST", `/session/${id}/element/${target}/value`, { text });
    },
    /** Gives a file input (an element id from `waitForElement`) the file at `path`, as WebDriver's file upload does. */
    sendFile: (element, path) => call("POST", `/session/${id}/element/${element}/value`, { text: path }),
    /** Sets how long `execute` may wait for a script (WebDriver's default is 30 s). */
    setScriptTimeout: (ms) => call("POST", `/session/${id}/timeouts`, { script: ms }),
    /** Runs `body` as an async function in the page; its return value is answered. */
    execute: (body, ...args) =>
      call("POST", `/session/${id}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
                 (async () => { ${body} })()
                   .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error) }));`,
        args,
      }).then((result) => {
        if (!result.ok) throw new Error(result.error);
        return result.value;
      }),
    close,
  };
}

/** The page-side call of a command over the app origin, as script text for `execute`. */
export const invokeScript = `
  const [name, args] = [arguments[0], arguments[1]];
  const response = await fetch("/__ipc/" + name, {
    method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args ?? {}) });
  return { kind: response.headers.get("x-quorvin-reply"), value: await response.json() };`;

/** Runs `path` with `env` until it exits by itself; answers {code, stdout, stderr}. */
export async function runToExit(path, env) {
  const child = spawn(path, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  // "close" comes after "exit" once both output streams have ended, so the output is whole.
  const code = await new Promise((done) => {
    child.on("close", (exit, signal) => done(exit ?? signal));
    child.on("error", (error) => done(error.message));
  });
  return { code, stdout, stderr };
}

/**
 * Runs a test program that reports on its standard output and exits by itself, on a private
 * display and bus; answers {code, stdout, stderr}.
 */
export async function runReportingProgram(path, { width = 1280, height = 800 } = {}) {
  const display = await startDisplay(width, height);
  const bus = await startBus();
  const home = makeHome();
  return runToExit(path, programEnv({ display, bus, home }));
}

/**
 * Whether a suite program's run (as runToExit answers it) passed: it printed "N passed, 0 failed"
 * with N > 0 and exited with 0. Otherwise prints its standard error and that `what` failed.
 */
export function suitePassed({ code, stdout, stderr }, what) {
  const summary = stdout.match(/^(\d+) passed, (\d+) failed$/m);
  if (code === 0 && summary && summary[2] === "0" && Number(summary[1]) > 0) return true;
  process.stderr.write(stderr);
  console.error(`${what} failed (exit ${code})`);
  return false;
}

/** Runs a suite program (its page reports through `suite_report`); answers 0 when it passed. */
export async function runSuiteProgram(path, what) {
  const run = await runReportingProgram(path);
  process.stdout.write(run.stdout);
  return suitePassed(run, what) ? 0 : 1;
}

/** Runs `main` (answering an exit status), cleans up and exits with that status. */
export async function runMain(main) {
  let status = 1;
  try {
    status = await main();
  } catch (error) {
    console.error(error);
  }
  try {
    await cleanup();
  } catch (error) {
    console.error(error);
    status = 1;
  }
  process.exit(status);
}

/** The marks a start-up probe file holds: {"quorvin:first-script": ms since the epoch, ...}. */
export function readStartupProbe(path) {
  let text = "";
  try {
    text = readFileSync(path, "utf8");
  } catch {
    return {};
  }
  const marks = {};
  for (const line of text.split("\n")) {
    const [name, time] = line.trim().split(" ");
    if (name && Number.isFinite(Number(time))) marks[name] = Number(time);
  }
  return marks;
}

/** A throw-away unlocked gnome-keyring on the bus of `env`, for the credential store. */
export async function startKeyring(env) {
  const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    env, stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("test-password");
  cleanups.push(async () => keyring.kill("SIGTERM"));
  const gone = new Promise((_, fail) => keyring.on("exit", (code) => fail(new Error(`gnome-keyring-daemon exited (${code})`))));
  gone.catch(() => {});
  await Promise.race([waitFor(() => busNameHasOwner(env, "org.freedesktop.secrets"), 10000, "the keyring on the bus"), gone]);
  return keyring;
}

/** Whether the session bus of `env` has an owner for `name`. */
export async function busNameHasOwner(env, name) {
  const { stdout } = await run("dbus-send", [
    `--bus=${env.DBUS_SESSION_BUS_ADDRESS}`, "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
    "org.freedesktop.DBus.NameHasOwner", `string:${name}`], { env: { ...process.env, ...env }, timeout: 10000 });
  return stdout.includes("boolean true");
}

/**
 * The environment of the program against a private stand-in: WebDriver automation, the test
 * service address, and web storage kept on disk in the throw-away home.
 */
export function standinProgramEnv({ display, bus, home, standin, extra = {} }) {
  return programEnv({
    display, bus, home,
    extra: { QUORVIN_AUTOMATION: "1", QUORVIN_EPHEMERAL: "0", QUORVIN_TEST_SERVICE_URL: standin.url, ...extra },
  });
}

/**
 * Starts the program under WebDriver against a stand-in; `exited()` answers its exit code once it
 * has ended (a small shell around it writes the code to a file).
 */
export async function driveProgramWithStandin(env, home) {
  const codeFile = join(home.home, `exit-${Date.now()}-${Math.random().toString(36).slice(2)}`);
  const page = await driveProgram(env, {
    binary: "/bin/sh",
    args: ["-c", `"$0"; echo $? > "$1"`, program, codeFile],
  });
  const exited = (ms = 20000) =>
    waitFor(() => {
      try {
        const text = readFileSync(codeFile, "utf8").trim();
        return text === "" ? undefined : Number(text);
      } catch {
        return undefined;
      }
    }, ms, "the program to end");
  return { ...page, exited };
}

/** A child process's standard output line by line: each call answers the next line. */
export function readLines(child) {
  const queue = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => (waiting.length ? waiting.shift()(line) : queue.push(line)));
  return () => new Promise((done) => (queue.length ? done(queue.shift()) : waiting.push(done)));
}

/** The fake tray host as a child process, driven line by line ("wait", "labels", "click <label>"). */
export async function startTrayHost(env) {
  const child = spawn(join(tools, "fake_tray_host_tool"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
  cleanups.push(async () => child.kill("SIGTERM"));
  const next = readLines(child);
  if ((await next()) !== "ready") throw new Error("tray host did not start");
  const command = async (text) => {
    child.stdin.write(text + "\n");
    const answer = await next();
    if (!answer.startsWith("ok")) throw new Error(`tray host: ${answer}`);
    return answer.slice(3);
  };
  return { command, stop: () => child.kill("SIGTERM") };
}

/** Reports each request to iconify a window (what a window manager would see): `next()` answers the next "iconify <id>". */
export async function watchIconify(env) {
  const child = spawn(join(tools, "x_iconify_watch"), [], { env, stdio: ["ignore", "pipe", "inherit"] });
  cleanups.push(async () => child.kill("SIGTERM"));
  const next = readLines(child);
  if ((await next()) !== "ready") throw new Error("the iconify watch did not start");
  return { next };
}

/**
 * Everything around the program against a stand-in: a display, a bus, a throw-away home with its
 * keyring and the fake tray host (`screen`: the display's size, which sizes window main;
 * `display`: one started already, used instead). `quit(page)` ends the program through the
 * tray's 退出 and checks that it exits with 0.
 */
export async function startStandinScene(standin, { extra, screen = [1920, 1080], display: given } = {}) {
  const display = given ?? (await startDisplay(...screen));
  const bus = await startBus();
  const home = makeHome();
  const env = standinProgramEnv({ display, bus, home, standin, extra });
  await startKeyring(env);
  const tray = await startTrayHost(env);
  const quit = (page) => quitThroughTray(tray, page);
  return { display, bus, home, env, tray, quit };
}

/**
 * Ends a program started by driveProgramWithStandin through the tray's 退出 (`tray`: its fake
 * tray host) and checks that it exits with 0.
 */
export async function quitThroughTray(tray, page) {
  await tray.command("wait main_tray");
  await tray.command("click 退出");
  const code = await page.exited();
  if (code !== 0) throw new Error(`the program exited with ${code}; the driver's and the program's output:\n${page.output?.() ?? ""}`);
  await page.close();
}

/**
 * A scene over `standin` with the program signed in: `seed` (when given) goes to the stand-in
 * first, then the scene starts (`screen`, `display`, `extra` as for startStandinScene), the
 * program starts and signs in through the form with `login` (as for signInWithForm). Returns the
 * scene, the signed-in `page` and what the seed answered (`seeded`).
 */
export async function signedInScene(standin, { seed, login, screen, display, extra } = {}) {
  const seeded = seed ? await standin.control.seed(seed) : undefined;
  const scene = await startStandinScene(standin, { screen, display, extra });
  const page = await driveProgramWithStandin(scene.env, scene.home);
  await signInWithForm(page, login);
  return { ...scene, page, seeded };
}

/**
 * Another program on the scene's display: its own home and runtime folder, bus, unlocked keyring
 * and tray host, `HOSTNAME` (so its device name differs), its own WebDriver session, signed in
 * through the form with `login`. Returns the instance's page, env, home and `quit(page)` as the
 * scene's.
 */
export async function startInstance(scene, { hostname = "second-host", login, extra } = {}) {
  const bus = await startBus();
  const home = makeHome();
  const standin = { url: scene.env.QUORVIN_TEST_SERVICE_URL };
  const env = standinProgramEnv({ display: scene.display, bus, home, standin, extra: { HOSTNAME: hostname, ...extra } });
  await startKeyring(env);
  const tray = await startTrayHost(env);
  const page = await driveProgramWithStandin(env, home);
  await signInWithForm(page, login);
  const quit = async (which = page) => {
    await tray.command("wait main_tray");
    await tray.command("click 退出");
    const code = await which.exited();
    if (code !== 0) throw new Error(`the second program exited with ${code}`);
    await which.close();
  };
  return { bus, home, env, tray, page, quit };
}

/** The program's visible top-level window on `display` (by its class), or undefined. */
export async function shownProgramWindow(display) {
  const ids = await x11(display, "xdotool", ["search", "--onlyvisible", "--class", "^Quorvin$"]).catch(() => "");
  return ids.split("\n").filter(Boolean)[0];
}

/** Closes the program's window as its close button does (to the tray) and waits until it is hidden. */
export async function closeToTray(display, what = "the window to hide") {
  const id = await waitFor(() => shownProgramWindow(display), 10000, "the window");
  await x11(display, join(tools, "x_close_window"), [id]);
  await waitFor(async () => (await shownProgramWindow(display)) === undefined, 10000, what);
}

/**
 * Fills in and sends the login form once the proof is ready, with remember-me switched as asked;
 * waits for the signed-in layout unless `wait` is false (a refused password).
 */
export async function signInWithForm(page, { account = "10001", password = "demo-password-1", remember = false, wait = true } = {}) {
  await page.waitForElement(".pow-line.ready", 30000);
  const on = await page.execute(`return document.querySelector(".login-remember [role=switch]").getAttribute("aria-checked");`);
  if ((on === "true") !== remember) await page.click(".login-remember [role=switch]");
  await page.type("input[name=account]", account);
  await page.type("input[name=password]", password);
  await page.click(".login-submit");
  if (wait) await page.waitForElement(signedIn, 30000);
}

/**
 * The running capture helpers (started from a memory file or the fallback file) whose
 * environment names `probe` as their first-frame mark: the captures of one program.
 */
export function captureHelpers(probe) {
  return readdirSync("/proc").filter((pid) => {
    try {
      return /^\d+$/.test(pid) && readlinkSync(`/proc/${pid}/exe`).includes("quorvin-screenshot") &&
        readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(`QUORVIN_CAPTURE_FRAME_PROBE=${probe}`) &&
        !/^State:\s*Z/m.test(readFileSync(`/proc/${pid}/status`, "latin1"));
    } catch {
      return false; // gone meanwhile, or not ours
    }
  });
}

/**
 * The fake notification server (shell/notifications_fake_server.py, or QUORVIN_FAKE_NOTIFICATIONS)
 * on the bus of `env`, driven line by line: `calls()` answers the Notify calls it took so far,
 * `invoke(id, key)` invokes an action of one.
 */
export async function startNotificationServer(env) {
  const script = process.env.QUORVIN_FAKE_NOTIFICATIONS ?? join(root, "shell/notifications_fake_server.py");
  const child = spawn("/usr/bin/python3", [script], { env, stdio: ["pipe", "pipe", "inherit"] });
  cleanups.push(async () => child.kill("SIGTERM"));
  const next = readLines(child);
  const ready = await Promise.race([next(), sleep(10000).then(() => "timed out")]);
  if (ready !== "ready") throw new Error(`notification server: ${ready}`);
  const request = async (text) => {
    child.stdin.write(text + "\n");
    return next();
  };
  return {
    calls: async () => JSON.parse(await request("calls")),
    invoke: async (id, key) => {
      const answer = await request(`invoke ${id} ${key}`);
      if (answer !== "ok") throw new Error(`notification server: ${answer}`);
    },
    stop: () => child.kill("SIGTERM"),
  };
}

/**
 * Clicks, as a user does (through WebDriver's hit-testing), the first enabled element under
 * `selector` whose trimmed text or aria-label is exactly `text`, waiting up to `ms` for it.
 */
export async function clickText(page, selector, text, ms = 15000) {
  await page.clickFound(
    `return [...document.querySelectorAll(arguments[0])].find((e) => !e.disabled && (e.textContent.trim() === arguments[1] || e.getAttribute("aria-label") === arguments[1])) ?? null;`,
    [selector, text], ms, `"${text}" in ${selector}`,
  );
}

/** Opens conversation `id` by clicking its entry in the conversation list; waits until it is the one shown. */
export async function openConversation(page, id, ms = 15000) {
  await page.clickFound(
    `return document.querySelector('.conversation-list .conversation-item[data-conversation-id="' + CSS.escape(arguments[0]) + '"]');`,
    [id], ms, `the list entry of ${id}`,
  );
  await waitFor(async () => ((await page.execute(`return window.__quorvinProbe.chat().selected;`)) === id ? true : undefined), ms, `${id} shown`);
}

/** Opens the message menu of the last row holding `text` as a right click on its bubble does. */
export async function openMessageMenu(page, text) {
  await page.execute(
    `const rows = [...document.querySelectorAll(".message-list article[data-message-id]")].filter((row) => row.textContent.includes(arguments[0]));
     const bubble = rows[rows.length - 1].querySelector(".message-bubble");
     const box = bubble.getBoundingClientRect();
     bubble.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 20, clientY: box.top + 10 }));`,
    text,
  );
  await page.waitForElement('.message-menu[aria-label="消息菜单"]', 10000);
}

/** Chooses the open message or chat menu's entry `label`; throws when it is missing or disabled. */
export async function chooseMenuEntry(page, label) {
  const usable = await page.execute(
    `const item = [...document.querySelectorAll(".message-menu .message-menu-item")].find((b) => b.textContent === arguments[0]);
     return Boolean(item && !item.disabled);`,
    label,
  );
  if (!usable) throw new Error(`the menu entry ${label} is missing or disabled`);
  await page.clickFound(
    `return [...document.querySelectorAll(".message-menu .message-menu-item")].find((b) => b.textContent === arguments[0]) ?? null;`,
    [label], 5000, `the menu entry ${label}`,
  );
}

/** Opens a conversation list entry's chat menu as a right click does and chooses `label`. */
export async function conversationMenuEntry(page, conversationId, label) {
  await page.execute(
    `const entry = document.querySelector('.conversation-item[data-conversation-id="' + arguments[0] + '"]');
     const box = entry.getBoundingClientRect();
     entry.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: box.left + 30, clientY: box.top + 20 }));`,
    conversationId,
  );
  await page.waitForElement('.message-menu[aria-label="聊天菜单"]', 10000);
  await chooseMenuEntry(page, label);
}

/**
 * Hands the open dialog's file input a PNG drawn in the page: `width` × `height` of `background`
 * with a centred square of `centre`, half the shorter side across, as a picker's choice would.
 */
export async function choosePicture(page, { width, height, background, centre, name }) {
  await page.waitForElement("dialog[open] input[type=file]", 10000);
  await page.execute(
    `const [width, height, background, centre, name] = arguments;
     const canvas = document.createElement("canvas");
     canvas.width = width; canvas.height = height;
     const context = canvas.getContext("2d");
     const side = Math.min(width, height) / 2;
     context.fillStyle = background; context.fillRect(0, 0, width, height);
     context.fillStyle = centre; context.fillRect((width - side) / 2, (height - side) / 2, side, side);
     const blob = await new Promise((done) => canvas.toBlob(done, "image/png"));
     const transfer = new DataTransfer();
     transfer.items.add(new File([blob], name, { type: "image/png" }));
     const input = document.querySelector("dialog[open] input[type=file]");
     input.files = transfer.files;
     input.dispatchEvent(new Event("change", { bubbles: true }));`,
    width, height, background, centre, name,
  );
}

/** ImageMagick's RGB of PNG bytes, with the size from the header. */
export function pngRgb(bytes) {
  return new Promise((done, fail) => {
    const child = spawn("convert", ["png:-", "-depth", "8", "rgb:-"], { stdio: ["pipe", "pipe", "inherit"] });
    const chunks = [];
    child.stdout.on("data", (chunk) => chunks.push(chunk));
    child.on("error", fail);
    child.on("exit", (code) => (code === 0 ? done({
      width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20), rgb: Buffer.concat(chunks),
    }) : fail(new Error(`convert exited ${code}`))));
    child.stdin.end(bytes);
  });
}
