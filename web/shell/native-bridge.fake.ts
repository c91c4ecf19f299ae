// A stand-in for the desktop shell in tests (Vitest, and browser tests through an init
// script): installs a receiver like the shell's and a fetch handler for
// quorvin://localhost/__ipc/, and checks every call against tests/contract/commands.json, the
// file that the native tests check the command table and the grants against.
// Test-only: shipped code never imports this module.

import contract_file from "../../tests/contract/commands.json";

export interface ContractArg {
  key: string;
  kind: "app" | "state" | "json" | "channel" | "request";
  type?: string;
  optional?: boolean;
}

export interface ContractCommand {
  name: string;
  mode: "sync" | "async";
  reply: "null" | "json" | "bytes";
  args: ContractArg[];
  windows: string[];
}

export interface Contract {
  commands: ContractCommand[];
  operations: { name: string; windows: string[] }[];
  ungranted: string[];
}

export const contract = contract_file as Contract;

const ipc_base = "quorvin://localhost/__ipc/";
const channel_prefix = "__QUORVIN_CHANNEL__:";

/** A progress channel that the page passed; `send` reaches the page's `onmessage`. */
export interface FakeChannel {
  id: number;
  send(message: unknown): void;
}

export interface FakeCall {
  command: string;
  window: string;
  /** The JSON payload, or null for a raw body. */
  args: unknown;
  /** The raw body, or null for a JSON payload. */
  bytes: Uint8Array | null;
  headers: Headers;
  /** The channel named by a payload member (default `onProgress`). */
  channel(key?: string): FakeChannel;
}

/** Answers a JSON value, or bytes for a byte reply; throws a string to reject. */
export type FakeHandler = (call: FakeCall) => unknown;

export interface FakeShellOptions {
  /** The label of the window the page runs in. */
  window?: string;
  /** Deliver channel messages only after the reply, as a busy engine may. */
  late_channel_messages?: boolean;
}

export interface RecordedCall {
  command: string;
  window: string;
  args: unknown;
}

interface Sink {
  channel(id: number, index: number, message: unknown): void;
  event(name: string, payload: unknown): void;
}

function key_error(command: string, key: string, text: string): string {
  return `invalid args \`${key}\` for command \`${command}\`: ${text}`;
}

const max_u64 = 18446744073709551615;

function type_error(value: unknown, type: string): string | null {
  const is_text = (v: unknown) => typeof v === "string";
  const is_object = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
  const record_error = (v: unknown, name: string, texts: string[]) => {
    if (!is_object(v)) return `invalid type, expected struct ${name}`;
    for (const key of texts) if (!(key in v)) return `missing field \`${key}\``;
    for (const key of texts) if (!is_text(v[key])) return `invalid type for \`${key}\`, expected a string`;
    return null;
  };
  const list_of = (v: unknown, one: (item: unknown) => string | null) => {
    if (!Array.isArray(v)) return "invalid type, expected a sequence";
    for (const item of v) {
      const error = one(item);
      if (error) return error;
    }
    return null;
  };
  switch (type) {
    case "text":
      return is_text(value) ? null : "invalid type, expected a string";
    case "u64":
      return typeof value === "number" && Number.isInteger(value) && value >= 0 && value <= max_u64
        ? null
        : "invalid type, expected u64";
    case "boolean":
      return typeof value === "boolean" ? null : "invalid type, expected a boolean";
    case "text[]":
      return list_of(value, (item) => (is_text(item) ? null : "invalid type, expected a string"));
    case "MessageNotification":
      return record_error(value, "MessageNotification", ["id", "conversationId", "sessionId", "title", "body"]);
    case "NotificationUnread[]":
      return list_of(value, (item) => record_error(item, "NotificationUnread", ["id", "lastReadSeq"]));
    case "CachedMessage[]":
      return list_of(value, (item) =>
        record_error(item, "CachedMessage", ["id", "conversationId", "senderUserId", "seq", "text", "acceptedAt"]),
      );
    default:
      return `unknown declared type ${type}`;
  }
}

/** The shell's argument reading of a call, in declared order: the first error, or null. */
export function check_arguments(command: ContractCommand, payload: unknown, raw: boolean): string | null {
  const members = typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  for (const arg of command.args) {
    if (arg.kind !== "json" && arg.kind !== "channel") continue;
    if (raw) return key_error(command.name, arg.key, `the call carried raw bytes, not a JSON object with key \`${arg.key}\``);
    const value = members[arg.key];
    if (value === undefined || (value === null && arg.optional)) {
      if (arg.optional) continue;
      return key_error(command.name, arg.key, `missing required key \`${arg.key}\``);
    }
    if (arg.kind === "channel") {
      if (typeof value !== "string" || !/^__QUORVIN_CHANNEL__:\d+$/.test(value))
        return key_error(command.name, arg.key, "invalid channel value");
      continue;
    }
    const error = type_error(value, arg.type ?? "");
    if (error) return key_error(command.name, arg.key, error);
  }
  return null;
}

export class FakeShell {
  readonly calls: RecordedCall[] = [];
  window: string;
  focused = true;
  #handlers = new Map<string, FakeHandler>();
  #listening = new Map<string, number>();
  #sink: Sink | null = null;
  #pending: (() => void)[] = [];
  #late: boolean;
  #original_fetch: typeof fetch;
  #receiver: Sink;

  constructor(options: FakeShellOptions = {}) {
    this.window = options.window ?? "main";
    this.#late = options.late_channel_messages ?? false;
    const receiver = (this.#receiver = Object.freeze({
      shell: true,
      channel: (id: number, index: number, message: unknown) => this.#to_page((sink) => sink.channel(id, index, message)),
      event: (name: string, payload: unknown) => this.#to_page((sink) => sink.event(name, payload)),
      attach: (target: Sink) => {
        if (this.#sink) return false;
        this.#sink = target;
        for (const deliver of this.#pending.splice(0)) deliver();
        return true;
      },
    }));
    Object.defineProperty(globalThis, "__quorvin_native", { value: receiver, configurable: true });
    this.#original_fetch = globalThis.fetch;
    globalThis.fetch = ((input: RequestInfo | URL, init?: RequestInit) => {
      const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
      // Called on the global object: a browser refuses fetch with any other receiver.
      if (!url.startsWith(ipc_base)) return this.#original_fetch.call(globalThis, input, init);
      return this.#answer(decodeURIComponent(url.slice(ipc_base.length)), init ?? {});
    }) as typeof fetch;
  }

  /** Sets the body of a command or window operation. */
  handle(command: string, handler: FakeHandler): this {
    if (!contract.commands.some((c) => c.name === command) && !contract.operations.some((o) => o.name === command))
      throw new Error(`${command} is not a command of the contract`);
    this.#handlers.set(command, handler);
    return this;
  }

  /** Sends an event as the shell does: only when the page listens for it. */
  emit(event: string, payload: unknown): void {
    if ((this.#listening.get(event) ?? 0) > 0) this.#receiver.event(event, payload);
  }

  listening(event: string): number {
    return this.#listening.get(event) ?? 0;
  }

  uninstall(): void {
    globalThis.fetch = this.#original_fetch;
    delete (globalThis as { __quorvin_native?: unknown }).__quorvin_native;
  }

  #to_page(deliver: (sink: Sink) => void): void {
    if (this.#sink) deliver(this.#sink);
    else this.#pending.push(() => deliver(this.#sink as Sink));
  }

  async #answer(command: string, init: RequestInit): Promise<Response> {
    const headers = new Headers(init.headers);
    const raw = headers.get("Content-Type") !== "application/json";
    if (typeof Blob !== "undefined" && init.body instanceof Blob) throw new TypeError("a Blob body reached the transport");
    let bytes: Uint8Array | null = null;
    let args: unknown = null;
    if (raw) {
      const body = init.body;
      bytes = body instanceof ArrayBuffer ? new Uint8Array(body) : ArrayBuffer.isView(body) ? new Uint8Array(body.buffer, body.byteOffset, body.byteLength).slice() : new Uint8Array();
    } else {
      args = typeof init.body === "string" && init.body !== "" ? JSON.parse(init.body) : null;
    }
    const channels = new Map<number, number>();
    const reply = (kind: string, body: BodyInit) => {
      const reply_headers = new Headers({ "x-quorvin-reply": kind });
      if (channels.size > 0) reply_headers.set("x-quorvin-channels", [...channels].map(([id, count]) => `${id}:${count}`).join(","));
      return new Response(body, { status: 200, headers: reply_headers });
    };
    const error = (text: string) => reply("error", JSON.stringify(text));

    const operation = contract.operations.find((o) => o.name === command);
    const declared = contract.commands.find((c) => c.name === command);
    const windows = operation?.windows ?? declared?.windows ?? [];
    if (!windows.includes(this.window)) return error(`Command ${command} not allowed by ACL`);
    this.calls.push({ command, window: this.window, args: raw ? bytes : args });

    if (operation) {
      const handler = this.#handlers.get(command);
      if (handler) return this.#run(handler, { command, args, bytes, headers, window: this.window, channel: () => { throw new Error("no channel"); } }, "json", reply, error);
      if (command === "event.listen" || command === "event.unlisten") {
        const event = (args as { event?: unknown } | null)?.event;
        if (typeof event !== "string") return error(`invalid args \`event\` for command \`${command}\`: expected a string`);
        const count = this.#listening.get(event) ?? 0;
        this.#listening.set(event, command === "event.listen" ? count + 1 : Math.max(0, count - 1));
        return reply("json", "null");
      }
      return reply("json", command === "window.is_focused" ? JSON.stringify(this.focused) : "null");
    }

    const command_decl = declared as ContractCommand;
    const argument_error = check_arguments(command_decl, args, raw);
    if (argument_error) return error(argument_error);
    const call: FakeCall = {
      command,
      window: this.window,
      args,
      bytes,
      headers,
      channel: (key = "onProgress") => {
        const text = String((args as Record<string, unknown>)[key]);
        const id = Number(text.slice(channel_prefix.length));
        return {
          id,
          send: (message: unknown) => {
            const index = channels.get(id) ?? 0;
            channels.set(id, index + 1);
            const deliver = () => this.#receiver.channel(id, index, message);
            if (this.#late) setTimeout(deliver, 5);
            else deliver();
          },
        };
      },
    };
    const handler = this.#handlers.get(command);
    if (!handler) {
      const defaults = { null: "null", json: "null", bytes: new Uint8Array() };
      return command_decl.reply === "bytes" ? reply("bytes", defaults.bytes) : reply("json", defaults[command_decl.reply]);
    }
    return this.#run(handler, call, command_decl.reply, reply, error);
  }

  async #run(
    handler: FakeHandler,
    call: FakeCall,
    kind: ContractCommand["reply"],
    reply: (kind: string, body: BodyInit) => Response,
    error: (text: string) => Response,
  ): Promise<Response> {
    let value: unknown;
    try {
      value = await handler(call);
    } catch (thrown) {
      if (typeof thrown === "string") return error(thrown);
      throw thrown;
    }
    if (kind === "bytes") {
      if (!(value instanceof ArrayBuffer) && !ArrayBuffer.isView(value)) throw new Error(`${call.command} answers bytes`);
      const view = value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      return reply("bytes", view.slice());
    }
    if (kind === "null" && value !== null && value !== undefined) throw new Error(`${call.command} answers null`);
    return reply("json", JSON.stringify(value ?? null));
  }
}

/** Installs a fake shell for the page; `uninstall` restores fetch and removes the receiver. */
export function install_fake_shell(options: FakeShellOptions = {}): FakeShell {
  return new FakeShell(options);
}
