// The four interface sounds and the player that makes one event sound once: not twice in a page
// (slots and the page's played set), not in two pages at once (Web Locks) and not again after a
// reload within its memory window (play markers in local storage). Every failure is silent.

export type SoundKind = "发送消息" | "收到消息" | "通知" | "删除消息";

const SEND_WINDOW_MS = 604_800_000;
const WINDOW_MS = 60_000;
const RESUME_WAIT_MS = 500;
const LOAD_WAIT_MS = 1_500;
const FETCH_TIMEOUT_MS = 15_000;
const PLAYED_LIMIT = 2_000;

export const SOUND_FILES: Record<SoundKind, string> = {
  发送消息: "/sounds/message-sent.mp3",
  收到消息: "/sounds/message-received.mp3",
  通知: "/sounds/notification.mp3",
  删除消息: "/sounds/message-deleted.mp3",
};
const KINDS = Object.keys(SOUND_FILES) as SoundKind[];

export const sound_settings_event = "quorvin-sound-settings-change";
export const sound_switch_key = (user_id: string): string => `quorvin-sound-enabled:${user_id}`;
export const sound_marker_prefix = (user_id: string): string => `quorvin:sound:${user_id}:`;
const lock_name = (user_id: string, slot: string): string => `quorvin-message-sound:${user_id}:${slot}`;

/** Switch values whose write failed, by storage key; they win over storage until a write succeeds. */
export const sound_overrides = new Map<string, boolean>();

function page_storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The user's sound switch: on unless stored as "false"; on when storage fails. */
export function sound_enabled(user_id: string, storage: Storage | null = page_storage(), overrides = sound_overrides): boolean {
  const key = sound_switch_key(user_id);
  const override = overrides.get(key);
  if (override !== undefined) return override;
  try {
    return storage?.getItem(key) !== "false";
  } catch {
    return true;
  }
}

/** Writes the switch (or keeps it in the override when the write fails) and announces the change. */
export function set_sound_enabled(user_id: string, value: boolean, storage: Storage | null = page_storage(), target: EventTarget = window, overrides = sound_overrides): void {
  const key = sound_switch_key(user_id);
  try {
    if (!storage) throw new Error("no storage");
    storage.setItem(key, value ? "true" : "false");
    overrides.delete(key);
  } catch {
    overrides.set(key, value);
  }
  target.dispatchEvent(new Event(sound_settings_event));
}

/** The window of a marker key, by what follows the user's prefix; null for keys that are not this user's markers. */
export function marker_window(rest: string): number | null {
  if (rest.startsWith("send:")) return SEND_WINDOW_MS;
  if (rest.startsWith("incoming:")) return WINDOW_MS;
  return null;
}

// The part of the audio API the player uses.
export interface PlayerSource {
  buffer: unknown;
  onended: (() => void) | null;
  connect(destination: unknown): unknown;
  disconnect(): void;
  start(): void;
  stop(): void;
}

export interface PlayerContext {
  readonly state: string;
  readonly destination: unknown;
  resume(): Promise<void>;
  decodeAudioData(bytes: ArrayBuffer): Promise<{ duration: number }>;
  createBufferSource(): PlayerSource;
}

interface LockManagerLike {
  request(name: string, options: { ifAvailable: boolean }, callback: (lock: unknown) => Promise<unknown>): Promise<unknown>;
}

export interface SoundEnvironment {
  storage: Storage | null;
  overrides: Map<string, boolean>;
  document: Document;
  window: Window;
  createContext: () => PlayerContext;
  fetch: (url: string, init: { signal: AbortSignal }) => Promise<Response>;
  locks: LockManagerLike | null;
  now: () => number;
  setTimeout: (run: () => void, ms: number) => unknown;
  clearTimeout: (handle: unknown) => void;
}

export type PlayOutcome = "skipped" | "ended" | "stopped";

type Decoded = { duration: number };

function wait<T>(env: SoundEnvironment, promise: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = env.setTimeout(() => resolve(undefined), ms);
    promise.then(
      (value) => {
        env.clearTimeout(timer);
        resolve(value);
      },
      () => {
        env.clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

/** The player of one page. */
export class SoundPlayer {
  #env: SoundEnvironment;
  #context: PlayerContext | null = null;
  #installed: string | null = null;
  #install_generation = 0;
  #stop_generation = 0;
  #decoded = new Map<SoundKind, Promise<Decoded>>();
  #slots = new Set<string>();
  #sources = new Set<PlayerSource>();
  #played = new Set<string>();

  constructor(env: SoundEnvironment) {
    this.#env = env;
  }

  get context(): PlayerContext | null {
    return this.#context;
  }

  #enabled(user_id: string | null): boolean {
    return user_id !== null && sound_enabled(user_id, this.#env.storage, this.#env.overrides);
  }

  install(user_id: string): () => void {
    const env = this.#env;
    this.#installed = user_id;
    const generation = ++this.#install_generation;
    this.#sweep(user_id);
    const unlock = () => this.#unlock();
    const on_visibility = () => {
      if (env.document.visibilityState === "visible") this.#resume();
    };
    const on_focus = () => this.#resume();
    const on_storage = () => {
      if (!this.#enabled(this.#installed)) this.stop_all();
    };
    const on_setting = () => {
      if (this.#enabled(this.#installed)) this.#unlock();
      else this.stop_all();
    };
    const gestures = ["pointerdown", "pointerup", "keydown"] as const;
    for (const name of gestures) env.document.addEventListener(name, unlock, true);
    env.document.addEventListener("visibilitychange", on_visibility);
    env.window.addEventListener("focus", on_focus);
    env.window.addEventListener("storage", on_storage);
    env.window.addEventListener(sound_settings_event, on_setting);
    return () => {
      for (const name of gestures) env.document.removeEventListener(name, unlock, true);
      env.document.removeEventListener("visibilitychange", on_visibility);
      env.window.removeEventListener("focus", on_focus);
      env.window.removeEventListener("storage", on_storage);
      env.window.removeEventListener(sound_settings_event, on_setting);
      if (generation === this.#install_generation) {
        this.#installed = null;
        this.stop_all();
      }
    };
  }

  // Old markers of this user go; only keys that continue with "send:" or "incoming:" are this
  // user's own (an account whose id starts with "<user>:" shares the prefix).
  #sweep(user_id: string): void {
    const storage = this.#env.storage;
    if (!storage) return;
    const prefix = sound_marker_prefix(user_id);
    const now = this.#env.now();
    try {
      for (let i = storage.length - 1; i >= 0; i--) {
        const key = storage.key(i);
        if (key === null || !key.startsWith(prefix)) continue;
        const window = marker_window(key.slice(prefix.length));
        if (window === null) continue;
        const value = Number(storage.getItem(key));
        if (value <= now - window) storage.removeItem(key);
      }
    } catch {
      // The sweep ends quietly; the markers' own timers remove most of them anyway.
    }
  }

  #unlock(): void {
    if (!this.#enabled(this.#installed)) return;
    try {
      if (!this.#context || this.#context.state === "closed") this.#context = this.#env.createContext();
    } catch {
      return;
    }
    this.#resume();
    for (const kind of KINDS) void this.load(kind);
  }

  #resume(): void {
    const context = this.#context;
    if (!context || !this.#enabled(this.#installed) || context.state === "running" || context.state === "closed") return;
    try {
      context.resume().catch(() => {});
    } catch {
      // Resuming is only a wish.
    }
  }

  stop_all(): void {
    this.#stop_generation += 1;
    for (const source of this.#sources) {
      try {
        source.stop();
      } catch {
        // Already stopped.
      }
    }
  }

  /** The decoded sound, fetched and decoded once per kind; nothing before the first gesture or after a failure. */
  load(kind: SoundKind): Promise<Decoded | null> {
    const held = this.#decoded.get(kind);
    if (held) return held.catch(() => null);
    const context = this.#context;
    if (!context) return Promise.resolve(null);
    const env = this.#env;
    const pending = (async () => {
      const abort = new AbortController();
      const timer = env.setTimeout(() => abort.abort(), FETCH_TIMEOUT_MS);
      try {
        const response = await env.fetch(SOUND_FILES[kind], { signal: abort.signal });
        if (!response.ok) throw new Error("音效资源不可用");
        return await context.decodeAudioData(await response.arrayBuffer());
      } finally {
        env.clearTimeout(timer);
      }
    })();
    this.#decoded.set(kind, pending);
    pending.catch(() => {
      if (this.#decoded.get(kind) === pending) this.#decoded.delete(kind);
    });
    return pending.catch(() => null);
  }

  async play(kind: SoundKind, key?: string, user_id: string | null = this.#installed): Promise<PlayOutcome> {
    try {
      return await this.#play(kind, key, user_id);
    } catch {
      return "skipped";
    }
  }

  async #play(kind: SoundKind, key: string | undefined, user_id: string | null): Promise<PlayOutcome> {
    const env = this.#env;
    if (user_id === null || user_id !== this.#installed) return "skipped";
    const install_generation = this.#install_generation;
    const stop_generation = this.#stop_generation;
    const alive = () =>
      this.#enabled(user_id) && install_generation === this.#install_generation && stop_generation === this.#stop_generation;
    const has_key = key !== undefined && key !== "";
    const slot = kind === "发送消息" ? (has_key ? `send:${key}` : kind) : kind === "删除消息" ? kind : "incoming";
    const dedupe = has_key ? `${user_id}:${key}` : null;
    const window = kind === "发送消息" ? SEND_WINDOW_MS : WINDOW_MS;
    const context = this.#context;
    if (!alive() || !context || this.#slots.has(slot) || (dedupe !== null && this.#played.has(dedupe))) return "skipped";
    this.#slots.add(slot);
    try {
      if (context.state !== "running" && context.state !== "closed") await wait(env, context.resume(), RESUME_WAIT_MS);
      if (context.state !== "running") return "skipped";
      const sound = await wait(env, this.load(kind), LOAD_WAIT_MS);
      if (!sound || !alive() || context.state !== "running") return "skipped";
      const play = () => this.#start(context, sound, alive, has_key ? key : null, dedupe, user_id, window);
      if (!env.locks) return await play();
      let outcome: PlayOutcome = "skipped";
      await env.locks.request(lock_name(user_id, slot), { ifAvailable: true }, async (lock) => {
        if (lock) outcome = await play();
      });
      return outcome;
    } finally {
      this.#slots.delete(slot);
    }
  }

  #start(
    context: PlayerContext,
    sound: Decoded,
    alive: () => boolean,
    key: string | null,
    dedupe: string | null,
    user_id: string,
    window: number,
  ): Promise<PlayOutcome> {
    const env = this.#env;
    if (!alive() || context.state !== "running") return Promise.resolve("skipped");
    const marker = key === null ? null : sound_marker_prefix(user_id) + key;
    if (marker !== null) {
      const stored = env.storage?.getItem(marker);
      if (stored !== null && stored !== undefined && Number(stored) > env.now() - window) return Promise.resolve("skipped");
    }
    const source = context.createBufferSource();
    source.buffer = sound;
    source.connect(context.destination);
    try {
      source.start();
    } catch {
      return Promise.resolve("skipped");
    }
    const ended = new Promise<PlayOutcome>((resolve) => {
      this.#sources.add(source);
      let done = false;
      const finish = (outcome: PlayOutcome) => {
        if (done) return;
        done = true;
        env.clearTimeout(safety);
        this.#sources.delete(source);
        try {
          source.disconnect();
        } catch {
          // Already detached.
        }
        resolve(outcome);
      };
      const safety = env.setTimeout(() => {
        try {
          source.stop();
        } catch {
          // Already stopped.
        }
        finish("stopped");
      }, Math.ceil(sound.duration * 1_000) + 1_000);
      const generation = this.#stop_generation;
      source.onended = () => finish(generation === this.#stop_generation ? "ended" : "stopped");
    });
    if (dedupe !== null && marker !== null) {
      this.#played.add(dedupe);
      if (this.#played.size > PLAYED_LIMIT) this.#played.delete(this.#played.values().next().value as string);
      try {
        const value = String(env.now());
        env.storage?.setItem(marker, value);
        env.setTimeout(() => {
          try {
            if (env.storage?.getItem(marker) === value) env.storage.removeItem(marker);
          } catch {
            // The next install's sweep removes it.
          }
        }, window);
      } catch {
        // Without a marker a reload may play it again; nothing worse.
      }
    }
    return ended;
  }
}

function browser_environment(): SoundEnvironment {
  const locks = (globalThis.navigator as { locks?: LockManagerLike } | undefined)?.locks;
  return {
    storage: page_storage(),
    overrides: sound_overrides,
    document,
    window,
    createContext: () => new AudioContext() as unknown as PlayerContext,
    fetch: (url, init) => fetch(url, init),
    locks: locks && typeof locks.request === "function" ? locks : null,
    now: () => Date.now(),
    setTimeout: (run, ms) => globalThis.setTimeout(run, ms),
    clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

let page_player: SoundPlayer | null = null;
function player(): SoundPlayer {
  return (page_player ??= new SoundPlayer(browser_environment()));
}

/** Installs the page's player for `user_id`; answers the uninstall operation. */
export function install_sounds(user_id: string): () => void {
  return player().install(user_id);
}

/** Plays `kind` once for `key`; `user_id` defaults to the installed user. */
export function play_sound(kind: SoundKind, key?: string, user_id?: string): Promise<PlayOutcome> {
  return user_id === undefined ? player().play(kind, key) : player().play(kind, key, user_id);
}

export function load_sound(kind: SoundKind): Promise<{ duration: number } | null> {
  return player().load(kind);
}
