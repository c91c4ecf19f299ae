// The bridge suite, run in WebKit against the real shell: each case calls the test commands of
// bridge_app.cpp through web/bridge/native-bridge.ts and checks what the page receives.
import { Channel, invoke, has_native_bridge, isFocused, listen } from "../../../../web/bridge/native-bridge";
import { type Case, check, rejection, run_suite } from "../../page-suite";
import { message_path_cases } from "./message-path";
import { pattern, patternMismatches } from "./pattern";

// JSON with object keys sorted, so that member order does not matter.
function canonical(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    v && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.entries(v as Record<string, unknown>).sort(([a], [b]) => (a < b ? -1 : 1)))
      : v);
}

function same(actual: unknown, expected: unknown, what: string): void {
  const a = canonical(actual);
  const e = canonical(expected);
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

async function popupNotes(): Promise<string[]> {
  return invoke<string[]>("bridge_notes");
}

async function waitForNote(wanted: string, ms = 10000): Promise<string[]> {
  const end = Date.now() + ms;
  for (;;) {
    const notes = await popupNotes();
    if (notes.includes(wanted)) return notes;
    if (Date.now() > end) throw new Error(`the pop-up never noted "${wanted}"; notes: ${JSON.stringify(notes)}`);
    await sleep(50);
  }
}

const tricky = "引号\" 反斜杠\\ 换行\n 分隔\u2028\u2029 </script> 😀";

const cases: Case[] = [
  ["the page is inside the shell", async () => {
    check(has_native_bridge(), "has_native_bridge() is false");
  }],

  ["JSON call round-trips arguments, non-ASCII and line separators included", async () => {
    const payload = { text: tricky, n: 2 ** 53 - 1, list: [1, null, true], nested: { a: "b" } };
    same(await invoke("bridge_echo", payload), { payload }, "echo");
    same(await invoke("bridge_sum", { a: 40, b: 2, extra: "ignored" }), 42, "sum");
  }],

  ["argument errors reject with the exact text naming command and key", async () => {
    same(await rejection(invoke("bridge_sum", { a: 1 })),
      "invalid args `b` for command `bridge_sum`: missing required key `b`", "missing key");
    const wrong = await rejection(invoke("bridge_sum", { a: "1", b: -1 }));
    check(typeof wrong === "string" && wrong.startsWith("invalid args `a` for command `bridge_sum`: "),
      `first wrong argument named: ${String(wrong)}`);
  }],

  ["raw body with a header arrives unchanged (ArrayBuffer, typed-array view, empty)", async () => {
    same(await invoke("bridge_raw", pattern(300_000).buffer, { headers: { "x-bridge-tag": "tag-1" } }),
      { size: 300_000, mismatches: 0, type: "application/octet-stream", tag: "tag-1" }, "ArrayBuffer");
    // A view sends only its own bytes, not the rest of its buffer.
    const padded = new Uint8Array(600);
    padded.set(pattern(500), 50);
    same(await invoke("bridge_raw", padded.subarray(50, 550), { headers: { "x-bridge-tag": "view" } }),
      { size: 500, mismatches: 0, type: "application/octet-stream", tag: "view" }, "view");
    same(await invoke("bridge_raw", new ArrayBuffer(0)),
      { size: 0, mismatches: 0, type: "application/octet-stream", tag: "" }, "empty");
  }],

  ["a Blob body is turned into bytes (a Blob crashes the engine's scheme handler)", async () => {
    const blob = new Blob([pattern(70_000)], { type: "image/png" });
    same(await invoke("bridge_raw", blob, { headers: { "x-bridge-tag": "blob" } }),
      { size: 70_000, mismatches: 0, type: "application/octet-stream", tag: "blob" }, "blob");
    const file = new File([pattern(1234)], "a.bin");
    same(await invoke("bridge_raw", file), { size: 1234, mismatches: 0, type: "application/octet-stream", tag: "" }, "file");
  }],

  ["a JSON argument of a raw-body call names the key", async () => {
    const error = await rejection(invoke("bridge_sum", pattern(4)));
    check(typeof error === "string" && error.startsWith("invalid args `a` for command `bridge_sum`: the call carried raw bytes"),
      `raw payload error: ${String(error)}`);
  }],

  ["large byte replies come in shared memory; without it, in the response body", async () => {
    check(typeof globalThis.__quorvin_take_bytes === "function", "the shell's byte-reply extension is not loaded");
    const call = (headers: Record<string, string>) => fetch("quorvin://localhost/__ipc/bridge_bytes", {
      method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify({ size: 100_000 }),
    });
    const shared = await call({ "x-quorvin-accept": "shared-bytes" });
    const id = shared.headers.get("x-quorvin-bytes");
    check(id !== null && (await shared.arrayBuffer()).byteLength === 0, "the reply did not name a shared buffer");
    const taken = globalThis.__quorvin_take_bytes!(Number(id));
    check(taken !== undefined && taken.byteLength === 100_000 && patternMismatches(new Uint8Array(taken)) === 0,
      "the shared buffer does not hold the reply");
    same(globalThis.__quorvin_take_bytes!(Number(id)), undefined, "a shared buffer taken twice");
    const plain = await call({});
    same(plain.headers.get("x-quorvin-bytes"), null, "shared without being asked");
    same(patternMismatches(new Uint8Array(await plain.arrayBuffer())), 0, "response body");
  }],

  ["byte replies resolve ArrayBuffers of the exact bytes, empty included", async () => {
    for (const size of [0, 1, 8192, 32 * 1024 - 1, 32 * 1024, 1 << 20, 5 << 20]) {
      const reply = await invoke<ArrayBuffer>("bridge_bytes", { size });
      check(Object.prototype.toString.call(reply) === "[object ArrayBuffer]", `size ${size}: not an ArrayBuffer`);
      same(reply.byteLength, size, `size ${size}: length`);
      same(patternMismatches(new Uint8Array(reply)), 0, `size ${size}: wrong bytes`);
    }
  }],

  ["many byte replies in flight each get their own bytes", async () => {
    const sizes = [3, 100_000, 0, 2 << 20, 17, 65_536, 1 << 20, 5];
    const replies = await Promise.all(sizes.map((size) => invoke<ArrayBuffer>("bridge_bytes", { size })));
    replies.forEach((reply, i) => {
      same(reply.byteLength, sizes[i], `reply ${i}: length`);
      same(patternMismatches(new Uint8Array(reply)), 0, `reply ${i}: bytes`);
    });
  }],

  ["an error rejects with the plain string", async () => {
    const error = await rejection(invoke("bridge_fail", { text: tricky }));
    check(typeof error === "string", `typeof error is ${typeof error}`);
    same(error, tricky, "error text");
    same(await rejection(invoke("bridge_throw")), "body threw: 意外", "a body that throws");
    // Granted to the window but bound to no body: the dispatcher answers, not the gate.
    same(await rejection(invoke("bridge_unbound")), "Command bridge_unbound not found", "unknown command");
    same(await rejection(invoke("no_such_command")), "Command no_such_command not allowed by ACL", "ungranted name");
  }],

  ["ACL: the main window may not call the pop-up's commands", async () => {
    same(await rejection(invoke("bridge_note", { note: "x" })), "Command bridge_note not allowed by ACL", "test command");
    same(await rejection(invoke("message_notifications")), "Command message_notifications not allowed by ACL", "program command");
  }],

  ["ACL: a window without the grant is refused, command by command", async () => {
    const notes = await waitForNote("ready");
    for (const command of ["bridge_echo", "get_device_name", "window.minimize"])
      check(notes.includes(`refusal Command ${command} not allowed by ACL`), `refusal of ${command}: ${JSON.stringify(notes)}`);
  }],

  ["a program command answers through the real table", async () => {
    const name = await invoke("get_device_name");
    check(typeof name === "string" && name.length > 0, `get_device_name: ${JSON.stringify(name)}`);
    same(typeof (await isFocused()), "boolean", "window.is_focused");
  }],

  ["async replies resolve in the order they finish, not the order sent", async () => {
    // Sent as 1, 2, 3, 4; each finishes when the page opens its gate, in the order 4, 2, 3, 1.
    const order: number[] = [];
    const calls = new Map([1, 2, 3, 4].map((gate) =>
      [gate, invoke<number>("bridge_wait", { gate }).then((value) => void order.push(value))]));
    const opening = [4, 2, 3, 1];
    for (const [i, gate] of opening.entries()) {
      await invoke("bridge_open", { gate });
      await calls.get(gate);
      same(order, opening.slice(0, i + 1), `resolved once gate ${gate} opened`);
    }
    const error = await rejection(invoke("bridge_wait", { gate: "1" }));
    check(typeof error === "string" && error.startsWith("invalid args `gate` for command `bridge_wait`: "),
      `async argument error: ${String(error)}`);
  }],

  ["channel messages all arrive, in order, before the call resolves", async () => {
    for (const count of [0, 1, 500]) {
      const seen: { index: number; text: string }[] = [];
      const channel = new Channel<{ index: number; text: string }>((message) => seen.push(message));
      const result = await invoke<number>("bridge_progress", { onProgress: channel, count, text: tricky });
      same(result, count, "reply");
      same(seen.length, count, `count ${count}: messages before resolve`);
      seen.forEach((message, i) => {
        if (message.index !== i || message.text !== tricky) throw new Error(`message ${i}: ${JSON.stringify(message)}`);
      });
      channel.close();
    }
  }],

  ["two channels in flight keep their own messages", async () => {
    const a: number[] = [];
    const b: number[] = [];
    const ca = new Channel<{ index: number }>((m) => a.push(m.index));
    const cb = new Channel<{ index: number }>((m) => b.push(m.index));
    await Promise.all([
      invoke("bridge_progress", { onProgress: ca, count: 50, text: "a" }),
      invoke("bridge_progress", { onProgress: cb, count: 70, text: "b" }),
    ]);
    same(a, [...Array(50).keys()], "channel a");
    same(b, [...Array(70).keys()], "channel b");
  }],

  ["events reach every window, and one window only when addressed", async () => {
    await waitForNote("ready");
    const got: string[] = [];
    const unlistenAll = await listen<{ text: string }>("bridge-all", ({ payload }) => got.push(`all ${payload.text}`));
    const unlistenOne = await listen<{ text: string }>("bridge-one", ({ payload }) => got.push(`one ${payload.text}`));
    await invoke("bridge_emit", { event: "bridge-all", text: tricky });
    await invoke("bridge_emit", { event: "bridge-one", window: "message-notifications", text: "仅弹窗" });
    await invoke("bridge_emit", { event: "bridge-one", window: "main", text: "仅主窗口" });
    // A marker to the pop-up after the last emit: once it has noted the marker, it would have
    // noted the main-only event too.
    await invoke("bridge_emit", { event: "bridge-mark", window: "message-notifications", text: "after main-only" });
    const notes = await waitForNote("event bridge-mark after main-only");
    check(notes.includes("event bridge-one 仅弹窗"), `the pop-up missed its own event: ${JSON.stringify(notes)}`);
    check(notes.includes(`event bridge-all ${tricky}`), `the pop-up missed the event to all: ${JSON.stringify(notes)}`);
    const end = Date.now() + 2000;
    while (got.length < 2 && Date.now() < end) await sleep(20);
    same(got, [`all ${tricky}`, "one 仅主窗口"], "main window's events");
    check(!notes.includes("event bridge-one 仅主窗口"), "the pop-up received the main window's event");
    unlistenAll();
    unlistenOne();
    // Events arrive in the order emitted: once the marker is here, the unlistened one would be too.
    let marked: () => void = () => {};
    const marker = new Promise<void>((done) => (marked = done));
    const unlistenMark = await listen("bridge-mark", () => marked());
    await invoke("bridge_emit", { event: "bridge-all", text: "after" });
    await invoke("bridge_emit", { event: "bridge-mark", window: "main", text: "" });
    await Promise.race([marker, sleep(10000).then(() => Promise.reject(new Error("the marker event never came")))]);
    unlistenMark();
    same(got.length, 2, "an unlistened event was delivered");
  }],
];

run_suite([...cases, ...message_path_cases]);
