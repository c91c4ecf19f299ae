// Cases of the extension's message path (web/bridge/native-bridge.ts uses it when the page has
// __quorvin_invoke): it must answer as the scheme request does, hand large bodies and byte
// replies over whole, and call back once per call.
import { invoke } from "../../../../web/bridge/native-bridge";
import { type Case, check, rejection } from "../../page-suite";
import { pattern, patternMismatches } from "./pattern";

function sleep(ms: number): Promise<void> {
  return new Promise((done) => setTimeout(done, ms));
}

// The error text of a call made as a scheme request.
async function scheme_error(command: string, body: string): Promise<string> {
  const response = await fetch(`quorvin://localhost/__ipc/${encodeURIComponent(command)}`, {
    method: "POST", headers: { "Content-Type": "application/json" }, body,
  });
  const text = await response.text();
  if (response.headers.get("x-quorvin-reply") !== "error") throw new Error(`${command}: the scheme request answered ${text}`);
  return JSON.parse(text) as string;
}

// The same call through the extension, with the body as given (not serialised by the bridge).
function message_error(command: string, body: string): Promise<string> {
  return new Promise((done, fail) => {
    globalThis.__quorvin_invoke!(command, "application/json", [], body, (status, headers, reply) => {
      if (status === 200 && headers["x-quorvin-reply"] === "error" && typeof reply === "string") done(JSON.parse(reply) as string);
      else fail(new Error(`${command}: the message answered ${status} ${JSON.stringify(headers)} ${String(reply)}`));
    });
  });
}

export const message_path_cases: Case[] = [
  ["commands travel through the extension's messages", async () => {
    check(typeof globalThis.__quorvin_invoke === "function", "the extension's __quorvin_invoke is not in the page");
  }],

  ["refusals and errors answer the scheme request's texts", async () => {
    const calls: [command: string, body: string][] = [
      ["no_such_command", "{}"],
      ["bridge_note", JSON.stringify({ note: "x" })],
      ["../index.html", "{}"],
      ["bridge_sum", '{"a":1,"b":2,"a":3}'],
      ["bridge_sum", "{not json"],
      ["bridge_sum", JSON.stringify({ a: 1 })],
      ["bridge_fail", JSON.stringify({ text: "引号\" 换行\n \u2028 😀" })],
      ["bridge_drop", "{}"],
    ];
    for (const [command, body] of calls) {
      const expected = await scheme_error(command, body);
      const got = await message_error(command, body);
      check(expected.length > 0 && got === expected, `${command} ${body}: scheme ${JSON.stringify(expected)}, message ${JSON.stringify(got)}`);
    }
  }],

  ["a body that drops its answer rejects once, and the next call still answers", async () => {
    check(await rejection(invoke("bridge_drop")) === "命令未返回结果", "bridge_drop's rejection");
    let calls = 0;
    globalThis.__quorvin_invoke!("bridge_drop", "application/json", [], "{}", () => void calls++);
    for (let i = 0; i < 3; i++) check(await invoke("bridge_sum", { a: i, b: 1 }) === i + 1, "a call after the dropped one");
    await sleep(200);
    check(calls === 1, `the callback ran ${calls} times`);
  }],

  ["raw bodies around the shared-memory size and far beyond arrive whole", async () => {
    for (const size of [64 * 1024 - 1, 64 * 1024, 20 << 20]) {
      const reply = await invoke<{ size: number; mismatches: number; tag: string }>("bridge_raw", pattern(size),
        { headers: { "x-bridge-tag": `size ${size}` } });
      check(reply.size === size && reply.mismatches === 0 && reply.tag === `size ${size}`,
        `size ${size}: ${JSON.stringify(reply)}`);
    }
  }],

  ["byte replies around the shared-memory size and far beyond arrive whole", async () => {
    for (const size of [64 * 1024 - 1, 64 * 1024, 20 << 20]) {
      const reply = await invoke<ArrayBuffer>("bridge_bytes", { size });
      check(reply.byteLength === size && patternMismatches(new Uint8Array(reply)) === 0, `size ${size}: ${reply.byteLength} bytes`);
    }
  }],

  ["the extension refuses a body it cannot send, and no call is made", async () => {
    let called = false;
    const error = await rejection((async () => {
      globalThis.__quorvin_invoke!("bridge_sum", "application/json", [], 42 as unknown as string, () => void (called = true));
    })());
    check(String(error).includes("__quorvin_invoke"), `thrown: ${String(error)}`);
    await sleep(50);
    check(!called, "the callback ran");
  }],

  ["calls run in the order they were sent: a large body still being read holds back those behind it", async () => {
    // Not awaited one by one: the 8 MiB body is read off the main thread while the rest arrive.
    const bodies: (ArrayBuffer | Record<string, number>)[] = [pattern(8 << 20).buffer, { small: 1 }, pattern(100).buffer,
      pattern(200_000).buffer, { small: 2 }, pattern(3 << 20).buffer];
    const answers = await Promise.all(bodies.map((body) => invoke<{ at: number; size: number }>("bridge_arrival", body)));
    const first = answers[0].at;
    const order = answers.map((answer) => answer.at - first);
    check(JSON.stringify(order) === "[0,1,2,3,4,5]", `run in the order ${JSON.stringify(order)}`);
    const sizes = answers.map((answer) => answer.size);
    check(JSON.stringify(sizes) === JSON.stringify([8 << 20, -1, 100, 200_000, -1, 3 << 20]), `sizes ${JSON.stringify(sizes)}`);
  }],

  ["a reply to a replaced document does not reach the next one", async () => {
    const end = Date.now() + 20000;
    for (;;) {
      const notes = (await invoke<string[]>("bridge_notes")).filter((note) => note.startsWith("replaced: "));
      if (notes.length) {
        check(notes[0] === "replaced: ok", notes[0]);
        return;
      }
      if (Date.now() > end) throw new Error("window \"replaced\" noted nothing");
      await sleep(50);
    }
  }],
];
