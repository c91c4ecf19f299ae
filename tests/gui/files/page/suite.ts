// The cached-files suite, run in WebKit against the program's own commands on the real GTK
// platform: downloads read back, a save-as download answered in GTK's dialog, the reveal through
// a file manager on the bus and its fallback, opening with the type's handler, and the clipboard
// against xclip. Desktop tools run through the test command `files_test_run`.
import { incremental_blake3 } from "../../../../web/service/keys/incremental-blake3";
import { invoke } from "../../../../web/bridge/native-bridge";
import { type Case, check, run_suite } from "../../page-suite";


const mib = 1024 * 1024;
const chunk = 5 * mib;
const user = "user:1";

function same(actual: unknown, expected: unknown, what: string): void {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

// Deterministic content: a cheap generator, so that no two chunks are alike.
function content(size: number, seed: number): Uint8Array<ArrayBuffer> {
  const out = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

interface Tool {
  code: number;
  out: string;
}

/** Runs a desktop tool in the shell; `input` becomes its standard input. */
async function tool(argv: string[], input?: Uint8Array<ArrayBuffer>): Promise<Tool> {
  // Header values are ASCII: other characters travel as JSON escapes.
  const header = JSON.stringify(argv).replace(/[^\x20-\x7e]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`);
  return invoke<Tool>("files_test_run", input ?? new Uint8Array(0), { headers: { "x-test-argv": header } });
}

/** The tool's output as bytes (it arrives as one code point per byte). */
function bytesOf(out: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(out, (c) => c.charCodeAt(0));
}

function textOf(out: string): string {
  return new TextDecoder().decode(bytesOf(out));
}

async function waitFor<T>(probe: () => Promise<T | undefined | false>, what: string, ms = 20000): Promise<T> {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const value = await probe();
    if (value !== undefined && value !== false) return value;
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

async function readFile(path: string): Promise<string | undefined> {
  const read = await tool(["cat", path]);
  return read.code === 0 ? textOf(read.out) : undefined;
}

async function download(file: string, name: string, bytes: Uint8Array<ArrayBuffer>, saveAs = false) {
  const token = await invoke<string | null>("begin_download_file", {
    userId: user, fileId: file, filename: name, size: bytes.length, saveAs,
  });
  check(token !== null, "the download was cancelled");
  for (let at = 0; at < bytes.length; at += chunk) {
    await invoke("write_download_file", bytes.slice(at, Math.min(at + chunk, bytes.length)), {
      headers: { "x-quorvin-download": token },
    });
  }
  return invoke<null>("finish_download_file", { token });
}

let env: { dir: string; program: string; stall: boolean };

/** Answers GTK's save dialog: the program's window that is not "main", focused, the path typed. */
async function answerSaveDialog(path: string): Promise<void> {
  const script = `
    for i in $(seq 300); do
      for w in $(xdotool search --onlyvisible --classname "$1"); do
        if [ "$(xdotool getwindowname "$w")" != "quorvin-test-main" ]; then found=$w; break 2; fi
      done
      sleep 0.1
    done
    [ -n "$found" ] || exit 7
    xdotool windowfocus --sync "$found"
    xdotool key --window "$found" ctrl+a
    xdotool type --window "$found" --delay 5 "$2"
    xdotool key --window "$found" Return`;
  const answered = await tool(["sh", "-c", script, "answer", env.program, path]);
  same(answered.code, 0, "the save dialog was answered");
}

async function fileManagerGone(): Promise<boolean> {
  const asked = await tool(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.FileManager1"]);
  return asked.out.includes("false");
}

async function offer(type: string, bytes: Uint8Array<ArrayBuffer>): Promise<void> {
  const put = await tool(["xclip", "-i", "-selection", "clipboard", "-t", type], bytes);
  same(put.code, 0, `xclip offered ${type}`);
  await waitFor(async () => (await tool(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"])).out.includes(type),
    `xclip's ${type}`);
}

// A 3 × 2 BMP of one colour, as an image program writes it.
function bmp(): Uint8Array<ArrayBuffer> {
  const row = 12; // 3 pixels × 3 bytes, padded to 4
  const size = 54 + row * 2;
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  out.set([0x42, 0x4d]);
  view.setUint32(2, size, true);
  view.setUint32(10, 54, true);
  view.setUint32(14, 40, true);
  view.setInt32(18, 3, true);
  view.setInt32(22, 2, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, 24, true);
  view.setUint32(34, row * 2, true);
  for (let y = 0; y < 2; y++) for (let x = 0; x < 3; x++) out.set([0xcc, 0x66, 0x33], 54 + y * row + x * 3);
  return out;
}

const pngSignature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function pngSize(bytes: Uint8Array): [number, number] {
  same(Array.from(bytes.slice(0, 8)), pngSignature, "PNG signature");
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return [view.getUint32(16), view.getUint32(20)];
}

/** The id of the program's own window, found by its title. */
async function mainWindow(): Promise<string> {
  const found = await tool(["xdotool", "search", "--name", "^quorvin-test-main$"]);
  const id = found.out.trim().split("\n")[0];
  check(found.code === 0 && id, "the main window was not found");
  return id;
}

/** Records the handles of a clipboard read as [name, error] pairs. */
async function clipboardRecords(): Promise<Array<[string, string | null]>> {
  const records = await invoke<Array<{ name: string; error: string | null }>>("clipboard_files");
  return records.map((r) => [r.name, r.error]);
}

/** The clipboard's targets as xclip lists them. */
async function targets(): Promise<string[]> {
  return (await tool(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"])).out.split("\n").map((t) => t.trim());
}

/**
 * The page copies a uri-list of its own, with `text` and `html`, through a real Ctrl+C on its
 * window; answers once the page's text is on the clipboard.
 */
async function pageCopiesUriList(list: string, text: string, html: string): Promise<void> {
  const shown = document.createElement("p");
  shown.textContent = "选中的文字";
  document.body.append(shown);
  const range = document.createRange();
  range.selectNodeContents(shown);
  getSelection()?.removeAllRanges();
  getSelection()?.addRange(range);
  let copied = false;
  const before = (event: Event) => event.preventDefault();
  const copy = (event: ClipboardEvent) => {
    event.clipboardData?.setData("text/uri-list", list);
    event.clipboardData?.setData("text/plain", text);
    event.clipboardData?.setData("text/html", html);
    event.preventDefault();
    copied = true;
  };
  document.addEventListener("beforecopy", before);
  document.addEventListener("copy", copy);
  try {
    const id = await mainWindow();
    const pressed = await tool(["sh", "-c", 'xdotool windowfocus --sync "$1" && xdotool key ctrl+c', "copy", id]);
    same(pressed.code, 0, "Ctrl+C was pressed");
    await waitFor(async () => copied, "the page's copy event");
    await waitFor(async () => textOf((await tool(["xclip", "-o", "-selection", "clipboard"])).out) === text,
      "the page's text on the clipboard");
  } finally {
    document.removeEventListener("beforecopy", before);
    document.removeEventListener("copy", copy);
    shown.remove();
  }
}

const cases: Case[] = [
  ["64 MiB in 5 MiB chunks read back whole, digests equal", async () => {
    const bytes = content(64 * mib, 7);
    await download("big", "big.bin", bytes);
    const read = incremental_blake3();
    for (let at = 0; at < bytes.length; at += 4 * mib) {
      const end = Math.min(at + 4 * mib, bytes.length);
      const part = await invoke<ArrayBuffer>("read_downloaded_file", {
        userId: user, fileId: "big", start: at, end, expectedSize: bytes.length,
      });
      same(part.byteLength, end - at, `range at ${at}`);
      read.update(new Uint8Array(part));
    }
    same(hex(read.digest()), hex(incremental_blake3().update(bytes).digest()), "BLAKE3 of what was read back");
  }],

  ["a save-as download lands at the typed path and is shown by the file manager", async () => {
    const bytes = content(6 * mib + 1, 11);
    const typed = `${env.dir}/saved/report`;
    const [finished] = await Promise.all([download("report", "report.pdf", bytes, true), answerSaveDialog(typed)]);
    same(finished, null, "finish reply");
    const saved = await tool(["cmp", "-s", "-", `${typed}.pdf`], bytes);
    same(saved.code, 0, "the copy at report.pdf holds the bytes");
    const shown = await waitFor(() => readFile(`${env.dir}/shown-items`), "ShowItems");
    same(shown, `file://${env.dir}/saved/report.pdf\nstartup:\n`, "what the file manager was asked to show");
  }],

  ["without a file manager the folder opens instead, and the reply is null", async () => {
    await waitFor(fileManagerGone, "the file manager to leave the bus");
    const bytes = content(1000, 13);
    const typed = `${env.dir}/saved/second.txt`;
    const [finished] = await Promise.all([download("second", "second.txt", bytes, true), answerSaveDialog(typed)]);
    same(finished, null, "finish reply");
    const folder = await waitFor(() => readFile(`${env.dir}/folder.received`), "the folder handler");
    same(folder, `${env.dir}/saved`, "the folder handler's argument");
  }],

  ["open_downloaded_file starts the handler of the file's type", async () => {
    await download("notes", "notes.txt", new TextEncoder().encode("笔记\n") as Uint8Array<ArrayBuffer>);
    same(await invoke("open_downloaded_file", { userId: user, fileId: "notes" }), null, "open reply");
    const opened = await waitFor(() => readFile(`${env.dir}/text.received`), "the text handler");
    check(opened.endsWith("/content/notes.txt"), `the handler got ${opened}`);
  }],

  ["Chinese text both ways", async () => {
    same(await invoke("copy_text_to_clipboard", { text: "复制给别人的文字" }), null, "copy reply");
    same(textOf((await tool(["xclip", "-o", "-selection", "clipboard"])).out), "复制给别人的文字", "xclip read");
    await offer("UTF8_STRING", new TextEncoder().encode("别人复制的文字") as Uint8Array<ArrayBuffer>);
    same(await invoke("clipboard_text"), "别人复制的文字", "clipboard_text");
  }],

  ["a PNG and a BMP put on by xclip come back as PNG", async () => {
    const png = await invoke<ArrayBuffer>("clipboard_image");
    same(png.byteLength, 0, "no image while text is offered");
    await offer("image/bmp", bmp());
    same(pngSize(new Uint8Array(await invoke<ArrayBuffer>("clipboard_image"))), [3, 2], "BMP as PNG");
    const encoded = new Uint8Array(await invoke<ArrayBuffer>("clipboard_image"));
    await offer("image/png", encoded);
    same(pngSize(new Uint8Array(await invoke<ArrayBuffer>("clipboard_image"))), [3, 2], "PNG as PNG");
  }],

  ["a file list put on by xclip becomes readable handles", async () => {
    const path = `${env.dir}/listed file.txt`;
    const written = await tool(["sh", "-c", 'printf "列出的文件" > "$1"', "write", path]);
    same(written.code, 0, "the listed file");
    await offer("text/uri-list", new TextEncoder().encode(`file://${env.dir}/listed%20file.txt\r\n`) as Uint8Array<ArrayBuffer>);
    const records = await invoke<Array<{ handle: string; name: string; size: number; error: string | null }>>(
      "clipboard_files");
    same(records.map((r) => [r.name, r.error]), [["listed file.txt", null]], "records");
    const bytes = await invoke<ArrayBuffer>("read_attachment_range", { handle: records[0].handle, start: 0, end: records[0].size });
    same(new TextDecoder().decode(bytes), "列出的文件", "read through the handle");
  }],

  ["a uri-list the page copied never leaves the program: its text and HTML do, and its entries stay refused when offered back", async () => {
    const path = `${env.dir}/secret key`;
    same((await tool(["sh", "-c", 'printf "私钥" > "$1"', "write", path])).code, 0, "the file");
    const list = `file://${env.dir}/secret%20key\r\n`;
    await pageCopiesUriList(list, "页面复制的文字", "<b>页面复制的文字</b>");
    // The list goes from the clipboard once the program sees the page's copy there.
    await waitFor(async () => !(await targets()).includes("text/uri-list"), "the page's uri-list to leave the clipboard");
    const offered = await targets();
    check(!offered.includes("x-special/gnome-copied-files") && offered.includes("UTF8_STRING") && offered.includes("text/html"),
      `the clipboard offers ${offered.join(" ")}`);
    same(textOf((await tool(["xclip", "-o", "-selection", "clipboard"])).out), "页面复制的文字", "the page's text");
    // WebKit writes the page's HTML with the element's computed style.
    const html = textOf((await tool(["xclip", "-o", "-selection", "clipboard", "-t", "text/html"])).out);
    check(/^<b[ >].*>页面复制的文字<\/b>$/.test(html), `the page's HTML: ${html}`);
    same(await clipboardRecords(), [], "the page's own list");
    // Another client offers the same list back (a clipboard manager that read it in time).
    await offer("text/uri-list", new TextEncoder().encode(list) as Uint8Array<ArrayBuffer>);
    await waitFor(async () => !(await targets()).includes("UTF8_STRING"), "xclip to take the clipboard from the program");
    same(await clipboardRecords(), [], "the page's list offered by xclip");
    // Spelled another way it is the same file.
    await offer("text/uri-list", new TextEncoder().encode(`file://${env.dir}/./secret%20key\r\n`) as Uint8Array<ArrayBuffer>);
    same(await clipboardRecords(), [], "the page's list respelled");
  }],

  ["a bare path and anything under /proc are refused from the clipboard", async () => {
    await offer("text/uri-list", new TextEncoder().encode(
      ".ssh/id\r\nfile:///proc/self/cwd/.ssh/id\r\nfile:///proc/self/environ\r\n") as Uint8Array<ArrayBuffer>);
    same(await clipboardRecords(), [
      ["id", "剪贴板文件路径无效"],
      ["id", "文件不可读取，请重新添加"],
      ["environ", "文件不可读取，请重新添加"],
    ], "records");
  }],

  ["a drag the page began, dropped on its own window, makes nothing registrable", async () => {
    const path = `${env.dir}/dragged.txt`;
    same((await tool(["sh", "-c", 'printf "拖动" > "$1"', "write", path])).code, 0, "the file");
    const source = document.createElement("div");
    source.draggable = true;
    source.textContent = "拖我";
    source.style.cssText = "position:fixed;left:0;top:0;width:200px;height:100px;background:#ccc";
    const target = document.createElement("div");
    target.style.cssText = "position:fixed;left:0;top:120px;width:600px;height:400px;background:#eee";
    let dropped: string | undefined;
    source.addEventListener("dragstart", (event) => {
      event.dataTransfer?.setData("text/uri-list", `file://${path}\r\n`);
      event.dataTransfer?.setData("text/plain", path);
    });
    target.addEventListener("dragover", (event) => event.preventDefault());
    target.addEventListener("drop", (event) => {
      event.preventDefault();
      const data = event.dataTransfer;
      dropped = data ? `${[...data.types].join(",")}|${data.getData("text/uri-list")}|${data.getData("text/plain")}` : "";
    });
    document.body.append(source, target);
    try {
      const id = await mainWindow();
      const script = `
        xdotool windowfocus --sync "$1"
        xdotool mousemove --window "$1" 50 50 mousedown 1
        for step in $(seq 1 30); do xdotool mousemove --window "$1" $((50 + step * 5)) $((50 + step * 10)); sleep 0.03; done
        sleep 0.3
        xdotool mouseup 1`;
      same((await tool(["sh", "-c", script, "drag", id])).code, 0, "the drag was made");
      // The drag reached the window carrying a uri-list (the page may not read it back).
      const types = await waitFor(async () => dropped, "the page's drop event");
      check(types.split("|")[0].split(",").includes("text/uri-list"), `the page dropped ${types}`);
      await sleep(300);
      const records = await invoke<Array<{ name: string; error: string | null }>>("dropped_files", { paths: [path] });
      same(records.map((r) => [r.name, r.error]), [["dragged.txt", "文件已移动或无法读取，请重新添加"]], "dropped_files");
    } finally {
      source.remove();
      target.remove();
    }
  }],

  ["after copy_file_to_clipboard, clipboard_files registers our own copy", async () => {
    same(await invoke("copy_file_to_clipboard", content(10, 3), { headers: { "x-quorvin-filename": "own.bin" } }),
      null, "copy reply");
    const records = await invoke<Array<{ handle: string; name: string; size: number; error: string | null }>>(
      "clipboard_files");
    same(records.map((r) => [r.name, r.size, r.error]), [["own.bin", 10, null]], "records");
    const bytes = new Uint8Array(await invoke<ArrayBuffer>("read_attachment_range", { handle: records[0].handle, start: 0, end: 10 }));
    same(Array.from(bytes), Array.from(content(10, 3)), "read through the handle");
  }],

  ["after copy_file_to_clipboard, xclip names the copy, which holds the bytes", async () => {
    const bytes = content(3000, 17);
    same(await invoke("copy_file_to_clipboard", bytes, { headers: { "x-quorvin-filename": encodeURIComponent("副本 a.bin") } }),
      null, "copy reply");
    const list = textOf((await tool(["xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"])).out);
    const uri = list.trim();
    check(uri.startsWith("file://") && uri.endsWith(`/${encodeURIComponent("副本 a.bin")}`), `the list names ${uri}`);
    const path = decodeURIComponent(uri.slice("file://".length));
    const held = await tool(["cmp", "-s", "-", path], bytes);
    same(held.code, 0, "the copy holds the bytes");
  }],
];

// Its own test (files_stall_gui), so that a stall never hides the results of the others.
const stall: Case =
  ["1 GiB written and saved with the dialog answered keeps a 16 ms page timer ticking", async () => {
    // One buffer for every chunk, its first bytes changed per chunk: making 1 GiB of content
    // here would itself stop the timer.
    const size = 1024 * mib;
    const piece = content(chunk, 23);
    // The longest gap between ticks, and in which step it fell.
    let longest = 0;
    let where = "";
    let step = "the save dialog";
    let last = performance.now();
    const timer = setInterval(() => {
      const now = performance.now();
      if (now - last > longest) [longest, where] = [now - last, step];
      last = now;
    }, 16);
    try {
      const token = await Promise.all([
        invoke<string | null>("begin_download_file", { userId: user, fileId: "huge", filename: "huge.bin", size, saveAs: true }),
        answerSaveDialog(`${env.dir}/saved/huge.bin`),
      ]).then(([begun]) => begun);
      check(token !== null, "the download was cancelled");
      step = "the chunk writes";
      for (let at = 0, index = 0; at < size; at += chunk, index++) {
        new DataView(piece.buffer).setUint32(0, index);
        await invoke("write_download_file", piece.subarray(0, Math.min(chunk, size - at)), {
          headers: { "x-quorvin-download": token },
        });
      }
      step = "the finish and the save-as copy";
      same(await invoke("finish_download_file", { token }), null, "finish reply");
    } finally {
      clearInterval(timer);
    }
    const saved = await tool(["stat", "-c", "%s", `${env.dir}/saved/huge.bin`]);
    same(saved.out.trim(), String(size), "the saved copy's size");
    await tool(["rm", "-f", `${env.dir}/saved/huge.bin`]);
    check(longest < 100, `the page timer stalled for ${longest.toFixed(0)} ms during ${where}`);
  }];

const setup: Case = ["the test's folder and program", async () => {
  env = await invoke("files_test_env");
  check(env.dir && env.program, "files_test_env named no folder");
}];

invoke<{ stall: boolean }>("files_test_env").then(
  (given) => run_suite([setup, ...(given.stall ? [stall] : cases)]),
  () => run_suite([setup]));
