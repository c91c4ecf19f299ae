// The page's side of the shell's command bridge. A command carries a JSON object of camelCase
// arguments or raw bytes; the reply says its kind in x-quorvin-reply. It travels as a message
// through the shell's web-process extension (__quorvin_invoke) when the page has it, else as a
// same-origin POST to quorvin://localhost/__ipc/<command> (browser tests, the fake shell, a
// shell without its extension); both reach the same transport. The message measured faster
// than the scheme request for small calls and for bodies of every size, and no slower for byte
// replies of any size (bench/ipc.mjs), so it takes every call when present. Events and progress-channel
// messages come the other way, through the receiver that the shell installs at document start.

const ipc_base = "quorvin://localhost/__ipc/";
const channel_prefix = "__QUORVIN_CHANNEL__:";
// A channel whose announced messages never arrive must not hold its reply forever.
const channel_wait_ms = 10_000;

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView | Blob;

export interface InvokeOptions {
  headers?: HeadersInit;
}

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type UnlistenFn = () => void;

interface NativeSink {
  channel(id: number, index: number, message: unknown): void;
  event(name: string, payload: unknown): void;
}

interface NativeReceiver {
  shell?: boolean;
  attach?(sink: NativeSink): boolean;
}

declare global {
  // eslint-disable-next-line no-var
  var __quorvin_native: NativeReceiver | undefined;
  // The shell's web-process extension: a byte reply of a scheme request that asked for shared
  // memory (x-quorvin-accept: shared-bytes), once, by the id in its x-quorvin-bytes. The
  // bridge does not ask: with the extension its calls go by __quorvin_invoke.
  // eslint-disable-next-line no-var
  var __quorvin_take_bytes: ((id: number) => ArrayBuffer | undefined) | undefined;
  // The shell's web-process extension: sends one command and calls back once with its reply;
  // status 0 means no reply came, and the body is then the reason.
  // eslint-disable-next-line no-var
  var __quorvin_invoke: ((command: string, type: string, headers: [string, string][], body: RequestBody,
    done: (status: number, headers: Record<string, string>, body: string | ArrayBuffer) => void) => void) | undefined;
}

type RequestBody = string | ArrayBuffer | Uint8Array<ArrayBuffer>;

// A command's reply, whichever way it came.
interface Reply {
  status: number;
  header(name: string): string | null;
  text(): Promise<string>;
  bytes(): Promise<ArrayBuffer>;
}

/** True when the shell's receiver, which carries `shell`, is in the page (see platform.ts). */
export function has_native_bridge(): boolean {
  return globalThis.__quorvin_native?.shell === true;
}

const channels = new Map<number, Channel<never>>();
const listeners = new Map<string, Set<(event: NativeEvent<unknown>) => void>>();
let next_channel_id = 1;
let attached: NativeReceiver | null = null;

const sink: NativeSink = {
  channel(id, index, message) {
    channels.get(id)?.deliver(index, message as never);
  },
  event(name, payload) {
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler({ event: name, payload });
      } catch (error) {
        console.error(error);
      }
    }
  },
};

// Attaches once per receiver; a page reload installs a new one.
function attach(): void {
  const receiver = globalThis.__quorvin_native;
  if (!receiver || receiver === attached) return;
  attached = receiver;
  receiver.attach?.(sink);
}

/** A progress channel: pass it as a command argument; messages arrive in the order sent. */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #next = 0;
  #early = new Map<number, T>();
  #waiters: { count: number; resolve: () => void }[] = [];

  constructor(onmessage: (message: T) => void = () => {}) {
    this.id = next_channel_id++;
    this.onmessage = onmessage;
    channels.set(this.id, this as unknown as Channel<never>);
    attach();
  }

  /** Messages delivered so far. */
  get received(): number {
    return this.#next;
  }

  /** Stops delivery; later messages for this channel are dropped. */
  close(): void {
    channels.delete(this.id);
  }

  toJSON(): string {
    return `${channel_prefix}${this.id}`;
  }

  /** @internal Called by the receiver; holds back a message until those before it arrived. */
  deliver(index: number, message: T): void {
    if (index < this.#next) return;
    this.#early.set(index, message);
    while (this.#early.has(this.#next)) {
      const next = this.#early.get(this.#next) as T;
      this.#early.delete(this.#next);
      this.#next += 1;
      try {
        this.onmessage(next);
      } catch (error) {
        console.error(error);
      }
    }
    this.#waiters = this.#waiters.filter((waiter) => {
      if (waiter.count > this.#next) return true;
      waiter.resolve();
      return false;
    });
  }

  /** @internal Resolves once `count` messages were delivered (or after a long wait). */
  until(count: number): Promise<void> {
    if (count <= this.#next) return Promise.resolve();
    return new Promise((resolve) => {
      const timer = setTimeout(resolve, channel_wait_ms);
      this.#waiters.push({
        count,
        resolve: () => {
          clearTimeout(timer);
          resolve();
        },
      });
    });
  }
}

function is_array_buffer(value: unknown): value is ArrayBuffer {
  return Object.prototype.toString.call(value) === "[object ArrayBuffer]";
}

function is_blob(value: unknown): value is Blob {
  return typeof Blob !== "undefined" && value instanceof Blob;
}

function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error && error.message) return error.message;
  return String(error);
}

// A lone surrogate: a half of a pair without its other half (a sender's text in a history page
// can keep one). The shell's parser refuses its escape, and with it the whole call.
const lone_surrogate = /\p{Cs}/u;
const lone_surrogates = /\p{Cs}/gu;

function well_formed(text: string): string {
  return lone_surrogate.test(text) ? text.replace(lone_surrogates, "\ufffd") : text;
}

/** JSON.stringify's replacer: every text and key well formed, lone surrogates as U+FFFD. */
function well_formed_value(this: unknown, _key: string, value: unknown): unknown {
  if (typeof value === "string") return well_formed(value);
  if (value && typeof value === "object" && !Array.isArray(value) && Object.keys(value).some((k) => lone_surrogate.test(k)))
    return Object.fromEntries(Object.entries(value as Record<string, unknown>).map(([k, v]) => [well_formed(k), v]));
  return value;
}

/** The JSON body of a call, made well formed once, here at the bridge's edge. */
export function json_request_body(args: unknown): string {
  return JSON.stringify(args ?? {}, well_formed_value);
}

async function request_body(args: InvokeArgs | undefined): Promise<{ body: RequestBody; type: string }> {
  // A Blob body crashes the engine's scheme handler: hand over its bytes instead.
  if (is_blob(args)) return { body: await args.arrayBuffer(), type: "application/octet-stream" };
  if (is_array_buffer(args)) return { body: args, type: "application/octet-stream" };
  if (ArrayBuffer.isView(args)) {
    const view = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return { body: view as Uint8Array<ArrayBuffer>, type: "application/octet-stream" };
  }
  return { body: json_request_body(args), type: "application/json" };
}

async function fetch_reply(command: string, body: RequestBody, type: string, options: InvokeOptions): Promise<Reply> {
  const headers = new Headers(options.headers);
  headers.set("Content-Type", type);
  const response = await fetch(ipc_base + encodeURIComponent(command), { method: "POST", headers, body });
  return {
    status: response.status,
    header: (name) => response.headers.get(name),
    text: () => response.text(),
    bytes: () => response.arrayBuffer(),
  };
}

function message_reply(send: NonNullable<typeof globalThis.__quorvin_invoke>, command: string, body: RequestBody,
  type: string, options: InvokeOptions): Promise<Reply> {
  // Validated and lower-cased as fetch would; the type travels on its own.
  const headers = new Headers(options.headers);
  headers.delete("Content-Type");
  return new Promise((resolve, reject) => {
    send(command, type, [...headers], body, (status, reply_headers, reply_body) => {
      if (status === 0) {
        reject(reply_body);
        return;
      }
      resolve({
        status,
        header: (name) => reply_headers[name.toLowerCase()] ?? null,
        text: async () => (typeof reply_body === "string" ? reply_body : new TextDecoder().decode(reply_body)),
        bytes: async () => (typeof reply_body === "string" ? new TextEncoder().encode(reply_body).buffer : reply_body),
      });
    });
  });
}

async function wait_for_channels(header: string | null): Promise<void> {
  if (!header) return;
  const waits: Promise<void>[] = [];
  for (const part of header.split(",")) {
    const [id, count] = part.split(":").map(Number);
    const channel = channels.get(id);
    if (channel && Number.isFinite(count)) waits.push(channel.until(count));
  }
  await Promise.all(waits);
}

/**
 * Calls a shell command. Resolves with the JSON reply (null for none) or, for a byte reply,
 * an ArrayBuffer; rejects with the shell's error text as a plain string.
 */
export async function invoke<T = unknown>(command: string, args?: InvokeArgs, options: InvokeOptions = {}): Promise<T> {
  attach();
  let response: Reply;
  try {
    const { body, type } = await request_body(args);
    const send = globalThis.__quorvin_invoke;
    response = typeof send === "function"
      ? await message_reply(send, command, body, type, options)
      : await fetch_reply(command, body, type, options);
  } catch (error) {
    throw error_text(error);
  }
  const kind = response.header("x-quorvin-reply");
  let value: unknown;
  try {
    value = kind === "bytes" ? await response.bytes() : await response.text();
  } catch (error) {
    throw error_text(error);
  }
  await wait_for_channels(response.header("x-quorvin-channels"));
  if (kind === "bytes") return value as T;
  const text = value as string;
  if (kind === "json") {
    if (text === "") return null as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      throw `命令 ${command} 的结果无法解析`;
    }
  }
  if (kind === "error") {
    let message: unknown = text;
    try {
      message = JSON.parse(text);
    } catch {
      // Not JSON: the text itself is the message.
    }
    throw typeof message === "string" ? message : text;
  }
  throw `命令 ${command} 没有有效的结果（HTTP ${response.status}）`;
}

/** Subscribes to a shell event; resolves with the function that ends the subscription. */
export async function listen<T = unknown>(event: string, handler: (event: NativeEvent<T>) => void): Promise<UnlistenFn> {
  attach();
  const wrapped = handler as (event: NativeEvent<unknown>) => void;
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(wrapped);
  const remove = () => {
    const current = listeners.get(event);
    current?.delete(wrapped);
    if (current?.size === 0) listeners.delete(event);
  };
  try {
    await invoke("event.listen", { event });
  } catch (error) {
    remove();
    throw error;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    remove();
    invoke("event.unlisten", { event }).catch(() => {});
  };
}

// The operations of the window that shows the page.
export async function minimize(): Promise<void> {
  await invoke("window.minimize");
}

export async function toggleMaximize(): Promise<void> {
  await invoke("window.toggle_maximize");
}

export async function startDragging(): Promise<void> {
  await invoke("window.start_dragging");
}

/** Asks the window to close; the shell hides the main window to the tray instead. */
export async function close(): Promise<void> {
  await invoke("window.close");
}

export async function isFocused(): Promise<boolean> {
  return (await invoke<boolean>("window.is_focused")) === true;
}

export function onFocusChanged(handler: (focused: boolean) => void): Promise<UnlistenFn> {
  return listen<unknown>("window-focus-changed", ({ payload }) => {
    const focused = typeof payload === "object" && payload !== null ? (payload as { focused?: unknown }).focused : payload;
    handler(focused === true);
  });
}

/** Files dropped on the window, as local paths. */
export function onDragDrop(handler: (paths: string[]) => void): Promise<UnlistenFn> {
  return listen<{ paths?: unknown }>("drag-drop", ({ payload }) => {
    const paths = Array.isArray(payload?.paths) ? payload.paths.filter((path): path is string => typeof path === "string") : [];
    handler(paths);
  });
}
