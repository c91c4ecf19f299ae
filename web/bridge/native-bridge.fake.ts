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

interface RecordShape {
  fields: { key: string; type: "text" | "text?" | "u64" | "seq"; required: boolean }[];
  positional: boolean;
  minElements?: number;
}

/** The shell's wording of argument errors, as forms with {placeholders}. */
interface ArgumentTexts {
  invalidArgs: string;
  missingKey: string;
  rawPayload: string;
  invalidType: string;
  invalidValue: string;
  invalidLength: string;
  missingField: string;
  invalidChannel: string;
  found: Record<"null" | "boolean" | "integer" | "float" | "string" | "sequence" | "map", string>;
  quotedLimitBytes: number;
  expected: Record<"text" | "text?" | "u64" | "boolean" | "sequence", string>;
  struct: string;
  positional: string;
  fewerElements: string;
  decimal: Record<"empty" | "invalidDigit" | "tooLarge" | "tooSmall", string>;
}

export interface Contract {
  commands: ContractCommand[];
  operations: { name: string; windows: string[] }[];
  records: Record<string, RecordShape>;
  texts: ArgumentTexts;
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
  /** Refuse every command without a handler, as a test that knows all the calls it expects. */
  handled_only?: boolean;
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

const texts = contract.texts;

/** `form` with each {name} replaced; a value is inserted as it is, never read as a form. */
function fill(form: string, values: Record<string, string>): string {
  return form.replace(/\{(\w+)\}/g, (whole, name: string) => values[name] ?? whole);
}

function key_error(command: string, key: string, mismatch: string): string {
  return fill(texts.invalidArgs, { command, key, mismatch });
}

const two_to_64 = 2 ** 64; // the first whole number the shell reads as floating point
const least_i64 = -(2 ** 63);

// A number as the shell's JSON writer prints it: shortest round-trip digits, plain from 1e-5 up
// to 1e15, else with an exponent; a whole number keeps ".0".
function float_text(value: number): string {
  if (!Number.isFinite(value)) return "null";
  const [mantissa, exponent_text] = Math.abs(value).toExponential().split("e");
  const digits = mantissa!.replace(".", "");
  const point = Number(exponent_text) + 1; // digits before the decimal point
  let text: string;
  if (digits.length <= point && point <= 15) text = `${digits}${"0".repeat(point - digits.length)}.0`;
  else if (point > 0 && point <= 15) text = `${digits.slice(0, point)}.${digits.slice(point)}`;
  else if (point > -4 && point <= 0) text = `0.${"0".repeat(-point)}${digits}`;
  else {
    const e = point - 1;
    const shown = digits.length === 1 ? digits : `${digits[0]}.${digits.slice(1)}`;
    text = `${shown}e${e < 0 ? "-" : "+"}${String(Math.abs(e)).padStart(2, "0")}`;
  }
  return value < 0 ? `-${text}` : text;
}

// A text cut to the shell's limit on a character boundary, quoted as JSON, "…" before the end.
function quoted(text: string): string {
  const bytes = new TextEncoder().encode(text);
  if (bytes.length <= texts.quotedLimitBytes) return JSON.stringify(text);
  let end = texts.quotedLimitBytes;
  while (end > 0 && (bytes[end]! & 0xc0) === 0x80) end--;
  const cut = JSON.stringify(new TextDecoder().decode(bytes.subarray(0, end)));
  return `${cut.slice(0, -1)}…"`;
}

// What the shell reads the JSON text of `value` as: whole numbers that fit 64 bits stay integers.
function describe(value: unknown): string {
  if (value === null || value === undefined) return texts.found.null;
  if (typeof value === "boolean") return fill(texts.found.boolean, { value: String(value) });
  if (typeof value === "number") {
    if (Number.isInteger(value) && value < two_to_64 && value >= least_i64)
      return fill(texts.found.integer, { value: BigInt(value).toString() });
    return fill(texts.found.float, { value: float_text(value) });
  }
  if (typeof value === "string") return fill(texts.found.string, { quoted: quoted(value) });
  if (Array.isArray(value)) return texts.found.sequence;
  return texts.found.map;
}

const invalid_type = (found: unknown, expected: string) => fill(texts.invalidType, { found: describe(found), expected });
const invalid_length = (length: number, expected: string) =>
  fill(texts.invalidLength, { length: String(length), expected });

function decimal_error(text: string): string | null {
  if (text === "") return texts.decimal.empty;
  const digits = /^[+-]/.test(text) ? text.slice(1) : text;
  if (!/^[0-9]+$/.test(digits)) return texts.decimal.invalidDigit;
  const value = BigInt(text.startsWith("+") ? digits : text);
  if (value > 9223372036854775807n) return texts.decimal.tooLarge;
  if (value < -9223372036854775808n) return texts.decimal.tooSmall;
  return null;
}

function field_error(value: unknown, type: RecordShape["fields"][number]["type"]): string | null {
  switch (type) {
    case "text?":
      return value === null || typeof value === "string" ? null : invalid_type(value, texts.expected["text?"]);
    case "seq":
      return typeof value === "string" ? decimal_error(value) : invalid_type(value, texts.expected.text);
    default:
      return type_error(value, type);
  }
}

// A record: present fields in field order, then the first missing required field; an array,
// where the record allows it, by position.
function record_error(value: unknown, name: string): string | null {
  const shape = contract.records[name];
  if (!shape) return `unknown declared type ${name}`;
  if (typeof value === "object" && value !== null && !Array.isArray(value)) {
    const members = value as Record<string, unknown>;
    for (const field of shape.fields) {
      if (!(field.key in members)) continue;
      const error = field_error(members[field.key], field.type);
      if (error) return error;
    }
    for (const field of shape.fields)
      if (field.required && !(field.key in members)) return fill(texts.missingField, { key: field.key });
    return null;
  }
  if (shape.positional && Array.isArray(value)) {
    if (value.length < (shape.minElements ?? 0))
      return invalid_length(value.length, fill(texts.positional, { name, count: String(shape.fields.length) }));
    if (value.length > shape.fields.length) return invalid_length(value.length, texts.fewerElements);
    for (let i = 0; i < value.length; i++) {
      const error = field_error(value[i], shape.fields[i]!.type);
      if (error) return error;
    }
    return null;
  }
  return invalid_type(value, fill(texts.struct, { name }));
}

function type_error(value: unknown, type: string): string | null {
  if (type.endsWith("[]")) {
    if (!Array.isArray(value)) return invalid_type(value, texts.expected.sequence);
    for (const item of value) {
      const error = type_error(item, type.slice(0, -2));
      if (error) return error;
    }
    return null;
  }
  switch (type) {
    case "text":
      return typeof value === "string" ? null : invalid_type(value, texts.expected.text);
    case "u64":
      if (typeof value === "number" && Number.isInteger(value) && value < 0 && value >= least_i64)
        return fill(texts.invalidValue, { found: describe(value), expected: texts.expected.u64 });
      return typeof value === "number" && Number.isInteger(value) && value >= 0 && value < two_to_64
        ? null
        : invalid_type(value, texts.expected.u64);
    case "boolean":
      return typeof value === "boolean" ? null : invalid_type(value, texts.expected.boolean);
    default:
      return record_error(value, type);
  }
}

/** The shell's argument reading of a call, in declared order: the first error, or null. */
export function check_arguments(command: ContractCommand, payload: unknown, raw: boolean): string | null {
  const members = typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  for (const arg of command.args) {
    if (arg.kind !== "json" && arg.kind !== "channel") continue;
    if (raw) return fill(texts.rawPayload, { command: command.name, key: arg.key });
    const value = members[arg.key];
    if (value === undefined || (value === null && arg.optional)) {
      if (arg.optional) continue;
      return fill(texts.missingKey, { command: command.name, key: arg.key });
    }
    if (arg.kind === "channel") {
      if (typeof value !== "string" || !/^__QUORVIN_CHANNEL__:\d+$/.test(value))
        return key_error(command.name, arg.key, texts.invalidChannel);
      continue;
    }
    const error = type_error(value, arg.type ?? "");
    if (error) return key_error(command.name, arg.key, error);
  }
  return null;
}

const lone_surrogate = /\p{Cs}/u;

function holds_lone_surrogate(value: unknown): boolean {
  if (typeof value === "string") return lone_surrogate.test(value);
  if (Array.isArray(value)) return value.some(holds_lone_surrogate);
  if (value && typeof value === "object")
    return Object.entries(value).some(([key, item]) => lone_surrogate.test(key) || holds_lone_surrogate(item));
  return false;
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
  #handled_only: boolean;
  #original_fetch: typeof fetch;
  #receiver: Sink;

  constructor(options: FakeShellOptions = {}) {
    this.window = options.window ?? "main";
    this.#late = options.late_channel_messages ?? false;
    this.#handled_only = options.handled_only ?? false;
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
    // The shell's strict parser refuses a lone surrogate's escape, and with it the whole call.
    if (!raw && holds_lone_surrogate(args)) return error("命令参数不是有效的 JSON");

    const operation = contract.operations.find((o) => o.name === command);
    const declared = contract.commands.find((c) => c.name === command);
    const windows = operation?.windows ?? declared?.windows ?? [];
    if (!windows.includes(this.window)) return error(`Command ${command} not allowed by ACL`);
    this.calls.push({ command, window: this.window, args: raw ? bytes : args });

    if (operation) {
      const handler = this.#handlers.get(command);
      // An operation's handler answers JSON, or bytes when it returns them (peer.take).
      if (handler) return this.#run(handler, { command, args, bytes, headers, window: this.window, channel: () => { throw new Error("no channel"); } }, "operation", reply, error);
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
      if (this.#handled_only) return error(`unexpected command ${command}`);
      const defaults = { null: "null", json: "null", bytes: new Uint8Array() };
      return command_decl.reply === "bytes" ? reply("bytes", defaults.bytes) : reply("json", defaults[command_decl.reply]);
    }
    return this.#run(handler, call, command_decl.reply, reply, error);
  }

  async #run(
    handler: FakeHandler,
    call: FakeCall,
    kind: ContractCommand["reply"] | "operation",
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
    const binary = value instanceof ArrayBuffer || ArrayBuffer.isView(value);
    if (kind === "bytes" || (kind === "operation" && binary)) {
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
