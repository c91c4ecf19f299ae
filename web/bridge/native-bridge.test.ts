import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  Channel,
  close,
  invoke,
  isFocused,
  has_native_bridge,
  listen,
  minimize,
  onDragDrop,
  onFocusChanged,
  startDragging,
  toggleMaximize,
} from "./native-bridge";
import { contract, install_fake_shell, type ContractArg, type FakeShell } from "./native-bridge.fake";

let shell: FakeShell;

beforeEach(() => {
  shell = install_fake_shell();
});
afterEach(() => {
  shell.uninstall();
  delete globalThis.__quorvin_invoke;
});

async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("expected a rejection");
}

// A valid value of each declared argument type.
function sample(arg: ContractArg): unknown {
  if (arg.kind === "channel") return new Channel();
  switch (arg.type) {
    case "text":
      return "x";
    case "u64":
      return 1;
    case "boolean":
      return true;
    case "text[]":
      return ["a"];
    case "MessageNotification":
      return { id: "m", conversationId: "c", sessionId: "s", title: "t", body: "b" };
    case "NotificationUnread[]":
      return [{ id: "c", lastReadSeq: "1", unreadCount: 0 }];
    case "CachedMessage[]":
      return [{ id: "m", conversationId: "c", senderUserId: "u", seq: "1", text: "", acceptedAt: "t" }];
  }
  throw new Error(`no sample for ${arg.type}`);
}

function valid_args(name: string): Record<string, unknown> {
  const command = contract.commands.find((c) => c.name === name)!;
  const args: Record<string, unknown> = {};
  for (const arg of command.args) if (arg.kind === "json" || arg.kind === "channel") args[arg.key] = sample(arg);
  return args;
}

type Done = Parameters<NonNullable<typeof globalThis.__quorvin_invoke>>[4];
type Sent = { command: string; type: string; headers: [string, string][]; body: unknown };
let sent: Sent[] = [];

// The extension's function over the fake shell's transport: the same answers, as a callback
// with lower-cased header names and a byte reply as an ArrayBuffer.
function install_extension(answer?: (done: Done) => void): void {
  globalThis.__quorvin_invoke = (command, type, headers, body, done) => {
    if (typeof body !== "string" && !(body instanceof ArrayBuffer) && !(body instanceof Uint8Array))
      throw new Error("__quorvin_invoke: the body is not a string, ArrayBuffer or Uint8Array");
    sent.push({ command, type, headers, body });
    if (answer) return answer(done);
    void globalThis.fetch(`quorvin://localhost/__ipc/${encodeURIComponent(command)}`, {
      method: "POST", headers: [...headers, ["Content-Type", type], ["x-test-extension", "1"]], body,
    }).then(async (response) => {
      const reply_headers = Object.fromEntries(response.headers);
      done(response.status, reply_headers,
        reply_headers["x-quorvin-reply"] === "bytes" ? await response.arrayBuffer() : await response.text());
    });
  };
}

describe("invoke", () => {
  it("sends JSON arguments and resolves with the JSON reply", async () => {
    shell.handle("cached_file_exists", (call) => (call.args as { fileId: string }).fileId === "f1");
    await expect(invoke("cached_file_exists", { userId: "u", fileId: "f1" })).resolves.toBe(true);
    await expect(invoke("save_login_credential", { value: "v" })).resolves.toBeNull();
    expect(shell.calls.map((c) => [c.command, c.args])).toEqual([
      ["cached_file_exists", { userId: "u", fileId: "f1" }],
      ["save_login_credential", { value: "v" }],
    ]);
  });

  const raw_bodies: [string, () => ArrayBuffer | ArrayBufferView | Blob, number[]][] = [
    ["an ArrayBuffer", () => new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    ["a typed array over part of its buffer", () => new Uint8Array([9, 1, 2, 9]).subarray(1, 3), [1, 2]],
    ["a DataView", () => new DataView(new Uint8Array([5, 6, 7]).buffer, 1), [6, 7]],
    ["a Blob, handed over as its bytes", () => new Blob([new Uint8Array([4, 0, 255])]), [4, 0, 255]],
    ["an empty body", () => new ArrayBuffer(0), []],
  ];
  it.each(raw_bodies)("sends %s as a raw body with the page's headers", async (_, body, bytes) => {
    shell.handle("write_download_file", (call) => {
      expect(call.headers.get("x-quorvin-download")).toBe("token-1");
      expect(call.headers.get("content-type")).toBe("application/octet-stream");
      expect([...(call.bytes ?? [])]).toEqual(bytes);
      return null;
    });
    await expect(invoke("write_download_file", body(), { headers: { "x-quorvin-download": "token-1" } })).resolves.toBeNull();
    expect(shell.calls).toHaveLength(1);
  });

  it.each([
    [[1, 2, 250], [1, 2, 250]],
    [[], []],
  ])("resolves a byte reply %j as an ArrayBuffer", async (sent, received) => {
    shell.handle("read_downloaded_file", () => new Uint8Array(sent));
    const reply = await invoke<ArrayBuffer>("read_downloaded_file", { userId: "u", fileId: "f", start: 0, end: 3, expectedSize: 3 });
    expect(Object.prototype.toString.call(reply)).toBe("[object ArrayBuffer]");
    expect([...new Uint8Array(reply)]).toEqual(received);
  });

  const rejections: [string, () => Promise<unknown>, string][] = [
    [
      "the body's error text",
      () => {
        shell.handle("copy_text_to_clipboard", () => {
          throw "复制失败";
        });
        return invoke("copy_text_to_clipboard", { text: "x" });
      },
      "复制失败",
    ],
    ["a name no window is granted", () => invoke("cache_messages", {}), "Command cache_messages not allowed by ACL"],
    ["an unknown name", () => invoke("Clipboard_text", {}), "Command Clipboard_text not allowed by ACL"],
    [
      "a missing argument",
      () => invoke("read_downloaded_file", { userId: "u", fileId: "f", start: 0, expectedSize: 1 }),
      "invalid args `end` for command `read_downloaded_file`: missing required key `end`",
    ],
    [
      "raw bytes where JSON arguments are read",
      () => invoke("set_screenshot_access", new Uint8Array([1])),
      "invalid args `token` for command `set_screenshot_access`: the call carried raw bytes, not a JSON object with key `token`",
    ],
    [
      "a string of digits as u64",
      () => invoke("read_attachment_range", { handle: "h", start: "0", end: 1 }),
      'invalid args `start` for command `read_attachment_range`: invalid type: string "0", expected u64',
    ],
  ];
  it.each(rejections)("rejects with a plain string: %s", async (_, call, text) => {
    const error = await rejection(call());
    expect(typeof error).toBe("string");
    expect(error).toBe(text);
  });

  // The shell's own answers, as the native argument tests pin them: the fake builds its texts
  // from the contract file's forms and record shapes, so both sides must say the same.
  const file = { userId: "u", fileId: "f", start: 0, end: 1, expectedSize: 1 };
  const notification = { id: "m", conversationId: "c", sessionId: "s", title: "t", body: "b" };
  const message = (seq: unknown, json?: unknown) => ({
    id: "m1", conversationId: "c", senderUserId: "u", seq, text: "", acceptedAt: "t",
    ...(json === undefined ? {} : { messageJson: json }),
  });
  const shell_answers: [string, string, Record<string, unknown>, string][] = [
    ["an integer for a text", "read_downloaded_file", { ...file, fileId: 7 },
      "invalid args `fileId` for command `read_downloaded_file`: invalid type: integer `7`, expected a string"],
    ["a negative u64", "read_downloaded_file", { ...file, start: -1 },
      "invalid args `start` for command `read_downloaded_file`: invalid value: integer `-1`, expected u64"],
    ["a long text, cut on a character boundary", "read_downloaded_file", { ...file, start: "一".repeat(30) },
      `invalid args \`start\` for command \`read_downloaded_file\`: invalid type: string "${"一".repeat(21)}…", expected u64`],
    ["a fraction for a u64", "read_downloaded_file", { ...file, start: 1.5 },
      "invalid args `start` for command `read_downloaded_file`: invalid type: floating point `1.5`, expected u64"],
    ["null for a required u64", "read_downloaded_file", { ...file, start: null },
      "invalid args `start` for command `read_downloaded_file`: invalid type: null, expected u64"],
    ["2^64 for a u64", "begin_download_file", { userId: "u", fileId: "f", filename: "a", size: 2 ** 64 },
      "invalid args `size` for command `begin_download_file`: invalid type: floating point `1.8446744073709552e+19`, expected u64"],
    ["a text for a boolean", "set_notification_privacy", { sessionId: "s", hideContent: "true" },
      'invalid args `hideContent` for command `set_notification_privacy`: invalid type: string "true", expected a boolean'],
    ["a record without a required field", "show_message_notification", { notification: { ...notification, id: undefined } },
      "invalid args `notification` for command `show_message_notification`: missing field `id`"],
    ["an unread entry without unreadCount", "sync_notification_unread",
      { sessionId: "s", conversations: [{ id: "c", lastReadSeq: "1" }], invalidMessageIds: [] },
      "invalid args `conversations` for command `sync_notification_unread`: missing field `unreadCount`"],
    ["a seq as a number", "cache_account_messages", { userId: "u", messages: [message(42)] },
      "invalid args `messages` for command `cache_account_messages`: invalid type: integer `42`, expected a string"],
    ["a seq with a fraction", "cache_account_messages", { userId: "u", messages: [message("1"), message("7.0")] },
      "invalid args `messages` for command `cache_account_messages`: invalid digit found in string"],
    ["a seq beyond 64 bits", "cache_account_messages", { userId: "u", messages: [message("9223372036854775808")] },
      "invalid args `messages` for command `cache_account_messages`: number too large to fit in target type"],
    ["a number for an optional text of a record", "cache_account_messages", { userId: "u", messages: [message("1", 5)] },
      "invalid args `messages` for command `cache_account_messages`: invalid type: integer `5`, expected a string or null"],
  ];
  it.each(shell_answers)("answers the shell's text for %s", async (_, name, args, text) => {
    shell.handle(name, () => null);
    expect(await rejection(invoke(name, JSON.parse(JSON.stringify(args))))).toBe(text);
  });

  it("rejects with a string when fetch itself fails", async () => {
    const fetch = globalThis.fetch;
    globalThis.fetch = () => Promise.reject(new TypeError("Load failed"));
    try {
      expect(await rejection(invoke("clipboard_text"))).toBe("Load failed");
    } finally {
      globalThis.fetch = fetch;
    }
  });

  it("refuses what the window is not granted", async () => {
    shell.window = "message-notifications";
    expect(await rejection(invoke("show_message_notification", valid_args("show_message_notification")))).toBe(
      "Command show_message_notification not allowed by ACL",
    );
    expect(await rejection(minimize())).toBe("Command window.minimize not allowed by ACL");
    await expect(invoke("message_notifications")).resolves.toBeNull();
  });

  it("with handled_only, refuses a command that has no handler and still checks the arguments of one that has", async () => {
    shell.uninstall();
    shell = install_fake_shell({ handled_only: true }).handle("load_identity_key", () => "file");
    expect(await rejection(invoke("get_device_name"))).toBe("unexpected command get_device_name");
    await expect(invoke("load_identity_key")).resolves.toBe("file");
    shell.handle("save_login_credential", () => null);
    expect(await rejection(invoke("save_login_credential", {}))).toBe(
      "invalid args `value` for command `save_login_credential`: missing required key `value`",
    );
  });

  it("answers asynchronous calls in the order they finish", async () => {
    let release_first = () => {};
    const first_may_finish = new Promise<void>((resolve) => (release_first = resolve));
    shell.handle("open_web_url", async (call) => {
      if ((call.args as { url: string }).url === "first") await first_may_finish;
      else release_first();
      return null;
    });
    const order: string[] = [];
    const first = invoke("open_web_url", { url: "first" }).then(() => order.push("first"));
    const second = invoke("open_web_url", { url: "second" }).then(() => order.push("second"));
    await Promise.all([first, second]);
    expect(order).toEqual(["second", "first"]);
  });

  it("calls every command of the contract from its window with its declared arguments", async () => {
    for (const command of contract.commands) {
      shell.window = command.windows[0];
      const reply = await invoke(command.name, valid_args(command.name));
      if (command.reply === "bytes") expect(reply, command.name).toBeInstanceOf(ArrayBuffer);
      else expect(reply, command.name).toBeNull();
      for (const other of ["main", "message-notifications"].filter((w) => !command.windows.includes(w))) {
        shell.window = other;
        expect(await rejection(invoke(command.name, valid_args(command.name))), command.name).toBe(
          `Command ${command.name} not allowed by ACL`,
        );
      }
    }
    expect(contract.commands).toHaveLength(58);
    expect(contract.commands.filter((c) => c.mode === "async")).toHaveLength(14);
  });
});

describe("Channel", () => {
  it.each([
    [false, false],
    [true, false],
    [true, true],
  ])("delivers every message in order before the reply resolves (late delivery: %s, through the extension: %s)", async (late, extension) => {
    shell.uninstall();
    shell = install_fake_shell({ late_channel_messages: late });
    if (extension) install_extension();
    shell.handle("update_download", (call) => {
      const channel = call.channel();
      for (let i = 0; i < 3; i += 1) channel.send({ downloaded: i });
      return null;
    });
    const seen: unknown[] = [];
    const progress = new Channel<{ downloaded: number }>((message) => seen.push(message));
    await invoke("update_download", { onProgress: progress });
    expect(seen).toEqual([{ downloaded: 0 }, { downloaded: 1 }, { downloaded: 2 }]);
    expect(progress.received).toBe(3);
  });

  it("holds back a message until those before it arrived", () => {
    const seen: string[] = [];
    const channel = new Channel<string>((message) => seen.push(message));
    channel.deliver(2, "c");
    channel.deliver(0, "a");
    expect(seen).toEqual(["a"]);
    channel.deliver(1, "b");
    channel.deliver(1, "b again");
    expect(seen).toEqual(["a", "b", "c"]);
  });

  it("is passed as its reference text", () => {
    const channel = new Channel();
    expect(JSON.stringify({ onProgress: channel })).toBe(`{"onProgress":"__QUORVIN_CHANNEL__:${channel.id}"}`);
  });
});

describe("events", () => {
  it("listens until the unlisten function is called", async () => {
    const seen: unknown[] = [];
    const unlisten = await listen("update-ready", (event) => seen.push(event));
    expect(shell.listening("update-ready")).toBe(1);
    shell.emit("update-ready", { version: "2" });
    expect(seen).toEqual([{ event: "update-ready", payload: { version: "2" } }]);
    unlisten();
    unlisten();
    await Promise.resolve();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.listening("update-ready")).toBe(0);
    shell.emit("update-ready", {});
    expect(seen).toHaveLength(1);
  });

  it("gives each listener of one event its own subscription", async () => {
    const seen: string[] = [];
    const first = await listen("e", () => seen.push("first"));
    await listen("e", () => seen.push("second"));
    first();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.listening("e")).toBe(1);
    shell.emit("e", null);
    expect(seen).toEqual(["second"]);
  });

  it("removes the handler when the subscription is refused", async () => {
    shell.window = "other";
    expect(await rejection(listen("e", () => {}))).toBe("Command event.listen not allowed by ACL");
  });
});

describe("window operations", () => {
  it.each([
    [minimize, "window.minimize"],
    [toggleMaximize, "window.toggle_maximize"],
    [startDragging, "window.start_dragging"],
    [close, "window.close"],
  ] as const)("%o calls %s", async (operation, name) => {
    await expect(operation()).resolves.toBeUndefined();
    expect(shell.calls.map((c) => c.command)).toEqual([name]);
  });

  it("asks whether the window has the focus and follows its changes", async () => {
    shell.focused = false;
    await expect(isFocused()).resolves.toBe(false);
    const seen: boolean[] = [];
    const unlisten = await onFocusChanged((focused) => seen.push(focused));
    shell.emit("window-focus-changed", true);
    shell.emit("window-focus-changed", false);
    expect(seen).toEqual([true, false]);
    unlisten();
  });

  it("hands over the paths of dropped files", async () => {
    const seen: string[][] = [];
    await onDragDrop((paths) => seen.push(paths));
    shell.emit("drag-drop", { paths: ["/home/u/a.png", "/tmp/b c.txt"] });
    expect(seen).toEqual([["/home/u/a.png", "/tmp/b c.txt"]]);
  });
});

describe("has_native_bridge", () => {
  it("is true only with the shell's receiver", () => {
    expect(has_native_bridge()).toBe(true);
    shell.uninstall();
    expect(has_native_bridge()).toBe(false);
    Object.defineProperty(globalThis, "__quorvin_native", { value: {}, configurable: true });
    expect(has_native_bridge()).toBe(false);
    shell = install_fake_shell();
  });
});

describe("invoke through the shell's extension", () => {
  beforeEach(() => {
    sent = [];
    install_extension();
  });

  it("sends each call once, with its type and the page's headers, and makes no fetch of its own", async () => {
    const fetch = globalThis.fetch;
    let own_fetches = 0;
    globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
      if (!new Headers(init?.headers).has("x-test-extension")) own_fetches++;
      return fetch(input, init);
    }) as typeof fetch;
    shell.handle("cached_file_exists", () => true);
    await expect(invoke("cached_file_exists", { userId: "u", fileId: "f1" })).resolves.toBe(true);
    shell.handle("write_download_file", (call) => {
      expect(call.headers.get("x-quorvin-download")).toBe("token-1");
      return null;
    });
    const body = new Uint8Array([9, 1, 2, 9]).subarray(1, 3);
    await invoke("write_download_file", body, { headers: { "X-Quorvin-Download": "token-1", "Content-Type": "text/plain" } });
    await invoke("write_download_file", new Blob([new Uint8Array([4, 0])]), { headers: { "x-quorvin-download": "token-1" } });
    expect(sent.map(({ command, type, headers }) => [command, type, headers])).toEqual([
      ["cached_file_exists", "application/json", []],
      ["write_download_file", "application/octet-stream", [["x-quorvin-download", "token-1"]]],
      ["write_download_file", "application/octet-stream", [["x-quorvin-download", "token-1"]]],
    ]);
    expect(sent[0].body).toBe('{"userId":"u","fileId":"f1"}');
    // A view hands over only its own bytes; a Blob its bytes, never itself.
    expect(sent[1].body).toBeInstanceOf(Uint8Array);
    expect([...(sent[1].body as Uint8Array)]).toEqual([1, 2]);
    expect(Object.prototype.toString.call(sent[2].body)).toBe("[object ArrayBuffer]");
    expect(own_fetches).toBe(0);
  });

  it("resolves byte replies as ArrayBuffers and rejects errors with their plain text", async () => {
    shell.handle("read_downloaded_file", () => new Uint8Array([1, 2, 250]));
    const reply = await invoke<ArrayBuffer>("read_downloaded_file", { userId: "u", fileId: "f", start: 0, end: 3, expectedSize: 3 });
    expect([...new Uint8Array(reply)]).toEqual([1, 2, 250]);
    expect(await rejection(invoke("cache_messages", {}))).toBe("Command cache_messages not allowed by ACL");
    expect(await rejection(invoke("read_downloaded_file", { userId: "u" }))).toBe(
      "invalid args `fileId` for command `read_downloaded_file`: missing required key `fileId`");
  });

  const failures: [string, (done: Done) => void, string][] = [
    ["no reply came", (done) => done(0, {}, "命令结果没有送达"), "命令结果没有送达"],
    ["a reply of no known kind", (done) => done(500, {}, ""), "命令 clipboard_text 没有有效的结果（HTTP 500）"],
    ["a JSON reply that does not parse", (done) => done(200, { "x-quorvin-reply": "json" }, "{"), "命令 clipboard_text 的结果无法解析"],
  ];
  it.each(failures)("rejects with a plain string when %s", async (_, answer, text) => {
    install_extension(answer);
    expect(await rejection(invoke("clipboard_text"))).toBe(text);
  });

  it("rejects with a string when the extension refuses the call", async () => {
    globalThis.__quorvin_invoke = () => {
      throw new Error("__quorvin_invoke: wrong arguments");
    };
    expect(await rejection(invoke("clipboard_text"))).toBe("__quorvin_invoke: wrong arguments");
  });
});

describe("lone surrogates", () => {
  const texts = ["\ud800", "\udc00", "\ude00\ud83d", "a\ud83d\ude00b"];
  const expected = ["\ufffd", "\ufffd", "\ufffd\ufffd", "a\ud83d\ude00b"];

  it("become U+FFFD once at the bridge, so a history page with them is cached and read back", async () => {
    const rows = new Map<string, unknown[]>();
    shell.handle("cache_account_messages", ({ args }) => {
      const { messages } = args as { messages: { conversationId: string }[] };
      for (const message of messages) rows.set(message.conversationId, [...(rows.get(message.conversationId) ?? []), message]);
      return null;
    });
    shell.handle("account_cached_messages", ({ args }) => rows.get((args as { conversationId: string }).conversationId) ?? []);
    const messages = texts.map((text, i) => ({
      id: `m-${i}`, conversationId: "c", senderUserId: "u", seq: String(i + 1), text,
      acceptedAt: "2026-01-01T00:00:00Z", messageJson: JSON.stringify({ text, [`k${text}`]: 1 }),
    }));
    await expect(invoke("cache_account_messages", { userId: "u", messages })).resolves.toBeNull();
    const read = await invoke<{ text: string; messageJson: string }[]>("account_cached_messages", { userId: "u", conversationId: "c" });
    expect(read.map((row) => row.text)).toEqual(expected);
    // Inside a JSON text the escapes are plain ASCII and reach the shell as they are.
    expect(read.map((row) => JSON.parse(row.messageJson).text)).toEqual(texts);
  });

  it("in keys are replaced too, and a body that still holds one is refused like the shell refuses it", async () => {
    let keys: string[] = [];
    shell.handle("copy_text_to_clipboard", ({ args }) => {
      keys = Object.keys(args as object);
      return null;
    });
    await expect(invoke("copy_text_to_clipboard", { text: "x", "\udfff": 1 })).resolves.toBeNull();
    expect(keys).toEqual(["text", "\ufffd"]);
    for (const body of ['{"text":"\\ud800"}', '{"text":"\\udc00x"}', '{"\\ud83d":"x","text":"y"}']) {
      const response = await fetch("quorvin://localhost/__ipc/copy_text_to_clipboard", {
        method: "POST", headers: { "Content-Type": "application/json" }, body,
      });
      expect(await response.text()).toBe(JSON.stringify("命令参数不是有效的 JSON"));
      expect(response.headers.get("x-quorvin-reply")).toBe("error");
    }
    const paired = await fetch("quorvin://localhost/__ipc/copy_text_to_clipboard", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: '{"text":"\\ud83d\\ude00"}',
    });
    expect(paired.headers.get("x-quorvin-reply")).not.toBe("error");
  });
});
