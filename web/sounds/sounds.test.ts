import { describe, expect, it } from "vitest";
import { SOUND_FILES, SoundPlayer, set_sound_enabled, sound_enabled, type PlayerContext, type SoundEnvironment } from "./sounds";

const DAY = 86_400_000;

class MemoryStorage {
  #items = new Map<string, string>();
  get length() {
    return this.#items.size;
  }
  key(index: number) {
    return [...this.#items.keys()][index] ?? null;
  }
  getItem(key: string) {
    return this.#items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.#items.set(key, value);
  }
  removeItem(key: string) {
    this.#items.delete(key);
  }
  keys() {
    return [...this.#items.keys()].sort();
  }
}

class FakeSource {
  buffer: unknown = null;
  onended: (() => void) | null = null;
  started = false;
  stopped = false;
  connect() {}
  disconnect() {}
  start() {
    this.started = true;
  }
  stop() {
    this.stopped = true;
    queueMicrotask(() => this.onended?.());
  }
  end() {
    this.onended?.();
  }
}

class FakeContext implements PlayerContext {
  state = "suspended";
  destination = {};
  sources: FakeSource[] = [];
  resume() {
    this.state = "running";
    return Promise.resolve();
  }
  decodeAudioData(bytes: ArrayBuffer) {
    return bytes.byteLength > 0 ? Promise.resolve({ duration: 0.5 }) : Promise.reject(new Error("undecodable"));
  }
  createBufferSource() {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
}

/** One "machine": a clock, a local storage and the Web Locks that pages share. */
function machine() {
  let now = 10 * DAY;
  let timers: { at: number; run: () => void }[] = [];
  const storage = new MemoryStorage();
  const held = new Set<string>();
  const locks = {
    async request(name: string, _options: { ifAvailable: boolean }, callback: (lock: unknown) => Promise<unknown>) {
      if (held.has(name)) return callback(null);
      held.add(name);
      try {
        return await callback({ name });
      } finally {
        held.delete(name);
      }
    },
  };
  const fetched: string[] = [];
  const missing = new Set<string>();
  return {
    storage,
    held,
    fetched,
    missing,
    advance(ms: number) {
      now += ms;
      const due = timers.filter((t) => t.at <= now);
      timers = timers.filter((t) => t.at > now);
      for (const timer of due) timer.run();
    },
    /** A page of the interface: its own player, document and window over the shared storage. */
    page({ withLocks = true } = {}) {
      const doc = new EventTarget() as EventTarget & { visibilityState: string };
      doc.visibilityState = "visible";
      const win = new EventTarget();
      const contexts: FakeContext[] = [];
      const env: SoundEnvironment = {
        storage: storage as unknown as Storage,
        overrides: new Map(),
        document: doc as unknown as Document,
        window: win as unknown as Window,
        createContext: () => {
          const context = new FakeContext();
          contexts.push(context);
          return context;
        },
        fetch: async (url) => {
          fetched.push(url);
          const ok = !missing.has(url);
          return { ok, arrayBuffer: async () => new ArrayBuffer(ok ? 8 : 0) } as Response;
        },
        locks: withLocks ? locks : null,
        now: () => now,
        setTimeout: (run, ms) => {
          const timer = { at: now + ms, run };
          timers.push(timer);
          return timer;
        },
        clearTimeout: (handle) => {
          timers = timers.filter((t) => t !== handle);
        },
      };
      const player = new SoundPlayer(env);
      const sources = () => contexts.flatMap((c) => c.sources);
      return {
        player,
        env,
        contexts,
        sources,
        gesture: () => doc.dispatchEvent(new Event("pointerdown")),
        /** Plays and lets the sound run to its end. */
        async play_through(...args: Parameters<SoundPlayer["play"]>) {
          const before = sources().length;
          const outcome = this_play(player, args);
          await settle();
          for (const source of sources().slice(before)) source.end();
          return outcome;
        },
        switch_off: (user: string) => set_sound_enabled(user, false, env.storage, win, env.overrides),
      };
    },
  };
}

const this_play = (player: SoundPlayer, args: Parameters<SoundPlayer["play"]>) => player.play(...args);

async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
}

async function ready_page(m: ReturnType<typeof machine>, options?: { withLocks?: boolean }) {
  const page = m.page(options);
  page.player.install("u1");
  page.gesture();
  await settle();
  return page;
}

describe("sound player", () => {
  it("a send key is not replayed within 7 days, even after a reload, and is after", async () => {
    const m = machine();
    const first = await ready_page(m);
    expect(await first.play_through("发送消息", "send:c1")).toBe("ended");
    m.advance(6 * DAY);
    const reloaded = await ready_page(m);
    expect(await reloaded.play_through("发送消息", "send:c1")).toBe("skipped");
    m.advance(DAY + 1);
    const later = await ready_page(m);
    expect(await later.play_through("发送消息", "send:c1")).toBe("ended");
  });

  it("an incoming key within 60 s is skipped; after a minute it sounds again only after a reload", async () => {
    const m = machine();
    const page = await ready_page(m);
    const key = "incoming:u1:m1";
    expect(await page.play_through("收到消息", key)).toBe("ended");
    expect(await page.play_through("通知", key)).toBe("skipped");
    m.advance(30_000);
    expect(await (await ready_page(m)).play_through("收到消息", key)).toBe("skipped");
    m.advance(31_000);
    expect(await page.play_through("收到消息", key)).toBe("skipped");
    expect(await (await ready_page(m)).play_through("收到消息", key)).toBe("ended");
  });

  it("stays silent before any gesture and for a user other than the installed one", async () => {
    const m = machine();
    const page = m.page();
    page.player.install("u1");
    expect(await page.player.play("收到消息", "incoming:u1:m1")).toBe("skipped");
    expect(page.contexts).toEqual([]);
    page.gesture();
    await settle();
    expect(await page.player.play("删除消息", undefined, "u2")).toBe("skipped");
    expect(await page.play_through("删除消息")).toBe("ended");
  });

  it("no context is made by a gesture while the switch is off", async () => {
    const m = machine();
    m.storage.setItem("quorvin-sound-enabled:u1", "false");
    const page = m.page();
    page.player.install("u1");
    page.gesture();
    expect(page.contexts).toEqual([]);
  });

  it("switching the sound off mid-sound stops it", async () => {
    const m = machine();
    const page = await ready_page(m);
    const playing = page.player.play("通知", "incoming:u1:m1");
    await settle();
    const [source] = page.sources();
    expect(source?.started).toBe(true);
    page.switch_off("u1");
    expect(source?.stopped).toBe(true);
    expect(await playing).toBe("stopped");
    expect(sound_enabled("u1", page.env.storage, page.env.overrides)).toBe(false);
  });

  it("收到消息 while 通知 is still preparing is skipped, not queued", async () => {
    const m = machine();
    const page = m.page();
    page.player.install("u1");
    page.gesture();
    const notification = page.player.play("通知", "incoming:u1:m1");
    expect(await page.player.play("收到消息", "incoming:u1:m2")).toBe("skipped");
    await settle();
    page.sources()[0]?.end();
    expect(await notification).toBe("ended");
  });

  it.each([
    ["a slot lock held by another page", true, true, "skipped"],
    ["no lock held", true, false, "ended"],
    ["no Web Locks at all", false, false, "ended"],
  ])("%s → %s", async (_name, withLocks, held, outcome) => {
    const m = machine();
    if (held) m.held.add("quorvin-message-sound:u1:incoming");
    const page = await ready_page(m, { withLocks });
    expect(await page.play_through("收到消息", "incoming:u1:m1")).toBe(outcome);
    // Not played means no marker: another page may still sound it.
    expect(m.storage.getItem("quorvin:sound:u1:incoming:u1:m1") !== null).toBe(outcome === "ended");
  });

  it("a sound that answers 404 stays silent and is fetched again at its next use", async () => {
    const m = machine();
    m.missing.add(SOUND_FILES.通知);
    const page = await ready_page(m);
    const count = () => m.fetched.filter((url) => url === SOUND_FILES.通知).length;
    expect(count()).toBe(1);
    expect(await page.play_through("通知", "incoming:u1:m1")).toBe("skipped");
    expect(count()).toBe(2);
    m.missing.clear();
    expect(await page.play_through("通知", "incoming:u1:m1")).toBe("ended");
    expect(count()).toBe(3);
    // Decoded once, then kept.
    expect(await page.play_through("通知", "incoming:u1:m2")).toBe("ended");
    expect(count()).toBe(3);
  });

  it("the safety timer stops a sound that never reports its end", async () => {
    const m = machine();
    const page = await ready_page(m);
    const playing = page.player.play("删除消息");
    await settle();
    m.advance(1_499);
    expect(page.sources()[0]?.stopped).toBe(false);
    m.advance(1);
    expect(await playing).toBe("stopped");
  });

  it("sweeps only the installed user's own markers, by their window", () => {
    const m = machine();
    const now = 10 * DAY;
    const stored: [string, number, boolean][] = [
      ["quorvin:sound:a:send:old", now - 7 * DAY, false],
      ["quorvin:sound:a:send:recent", now - 61_000, true],
      ["quorvin:sound:a:incoming:a:old", now - 61_000, false],
      ["quorvin:sound:a:incoming:a:new", now - 30_000, true],
      // An account "a:x" shares the prefix: its 7-day send marker must survive "a"'s sweep.
      ["quorvin:sound:a:x:send:c1", now - 61_000, true],
      ["quorvin:sound:a:x:incoming:a:x:m1", now - 2 * DAY, true],
      ["quorvin:sound:b:incoming:b:m", now - DAY, true],
      ["quorvin-sound-enabled:a", 0, true],
    ];
    for (const [key, value] of stored) m.storage.setItem(key, String(value));
    m.page().player.install("a");
    expect(m.storage.keys()).toEqual(stored.filter(([, , kept]) => kept).map(([key]) => key).sort());
    m.page().player.install("a:x");
    expect(m.storage.getItem("quorvin:sound:a:x:incoming:a:x:m1")).toBeNull();
    expect(m.storage.getItem("quorvin:sound:a:x:send:c1")).not.toBeNull();
  });

  it("uninstall stops what plays and later plays are skipped", async () => {
    const m = machine();
    const page = m.page();
    const uninstall = page.player.install("u1");
    page.gesture();
    await settle();
    const playing = page.player.play("删除消息");
    await settle();
    uninstall();
    expect(await playing).toBe("stopped");
    expect(await page.player.play("删除消息")).toBe("skipped");
  });
});

describe("sound switch", () => {
  it("reads on unless 'false', and keeps a value whose write failed in the override", () => {
    const overrides = new Map<string, boolean>();
    const failing = { getItem: () => "true", setItem: () => { throw new Error("full"); } } as unknown as Storage;
    expect(sound_enabled("u1", { getItem: () => "0" } as unknown as Storage, overrides)).toBe(true);
    expect(sound_enabled("u1", { getItem: () => "false" } as unknown as Storage, overrides)).toBe(false);
    expect(sound_enabled("u1", { getItem: () => { throw new Error("denied"); } } as unknown as Storage, overrides)).toBe(true);
    const target = new EventTarget();
    let changes = 0;
    target.addEventListener("quorvin-sound-settings-change", () => changes++);
    set_sound_enabled("u1", false, failing, target, overrides);
    expect(sound_enabled("u1", failing, overrides)).toBe(false);
    expect(changes).toBe(1);
  });
});
