// @vitest-environment jsdom
// The voice player's failures and retries, one piece of audio at a time, and the chat core's
// stop whenever the conversation stops being viewed or another is opened.
import { act } from "react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { claim_playback, stop_playback } from "./playback";
import { use_playback_reset } from "./use-playback-reset";
import { VoicePlayer } from "./VoicePlayer";
import { test_core } from "../core/test-core";
import type { ChatCore } from "../core/chat-core";

const view = use_test_root();

/** An audio element whose play() answers what the test says. */
let play_result: () => Promise<void>;
let urls: string[];
let revoked: string[];
// jsdom has no media playback; the element's methods stay replaced until every root is gone.
beforeAll(() => {
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(() => play_result());
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
});
afterAll(() => vi.restoreAllMocks());
beforeEach(() => {
  play_result = () => Promise.resolve();
  urls = [];
  revoked = [];
  let n = 0;
  URL.createObjectURL = vi.fn(() => {
    const url = `blob:voice-${++n}`;
    urls.push(url);
    return url;
  });
  URL.revokeObjectURL = vi.fn((url: string) => void revoked.push(url));
});
afterEach(() => stop_playback());

const deferred = <T,>() => {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
};

const bubble = (n = 0) => view.host.querySelectorAll<HTMLButtonElement>(".voice-player")[n]!;
const label = (n = 0) => bubble(n).getAttribute("aria-label");
const click = async (n = 0) => {
  await act(async () => bubble(n).click());
};
const blob = new Blob([new Uint8Array([1, 2, 3])], { type: "audio/mpeg" });

describe("VoicePlayer", () => {
  it("reads once, plays, and returns to idle at the end", async () => {
    const read = vi.fn(async () => blob);
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={3000} readBlob={read} />));
    expect(label()).toBe("播放语音，3秒");
    await click();
    expect(label()).toBe("停止播放语音，3秒");
    expect(bubble().getAttribute("aria-pressed")).toBe("true");
    await act(async () => view.host.querySelector("audio")!.dispatchEvent(new Event("ended")));
    expect(label()).toBe("播放语音，3秒");
    await click();
    expect(read).toHaveBeenCalledTimes(1);
    expect(urls).toHaveLength(1);
    act(() => view.root.render(<></>));
    expect(revoked).toEqual(urls);
  });

  it.each([
    ["a read failing with 文件已过期", () => Promise.reject(new Error("文件已过期")), "ok", "文件已过期"],
    ["a refused autoplay", () => Promise.resolve(blob), "not-allowed", "语音已准备好，请再次点击播放"],
    ["another read error", () => Promise.reject(new Error("网络错误")), "ok", "语音加载或播放失败，请点击重试"],
  ] as const)("shows %s and tries again on a later click", async (_what, first_read, play, text) => {
    let reads = 0;
    const read = () => (++reads === 1 ? first_read() : Promise.resolve(blob));
    play_result = () => (play === "not-allowed" && reads === 1 ? Promise.reject(new DOMException("no gesture", "NotAllowedError")) : Promise.resolve());
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={2000} readBlob={read} />));
    await click();
    expect(label()).toBe(text);
    expect(bubble().getAttribute("data-state")).toBe("error");
    // The failure dropped the URL it had made.
    expect(revoked).toEqual(urls);
    await click();
    expect(reads).toBe(2);
    expect(label()).toBe("停止播放语音，2秒");
  });

  it("reads an audio error during playback as 播放失败，请点击重试", async () => {
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={2000} readBlob={async () => blob} />));
    await click();
    await act(async () => view.host.querySelector("audio")!.dispatchEvent(new Event("error")));
    expect(label()).toBe("播放失败，请点击重试");
    expect(view.host.querySelector("audio")!.hasAttribute("src")).toBe(false);
  });

  it("cancels a load on a second click, yet still says an expired file", async () => {
    const pending = deferred<Blob>();
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={2000} readBlob={() => pending.promise} downloadProgress={0.42} />));
    await click();
    expect(label()).toBe("下载中，点击取消加载语音，2秒");
    expect(bubble().textContent).toContain("42%");
    await click();
    expect(label()).toBe("播放语音，2秒");
    await act(async () => pending.reject(new Error("文件已过期")));
    expect(label()).toBe("文件已过期");
  });

  it("ignores a superseded read that succeeds or fails otherwise", async () => {
    const first = deferred<Blob>();
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={2000} readBlob={() => first.promise} />));
    await click();
    await click();
    await act(async () => first.reject(new Error("网络错误")));
    expect(label()).toBe("播放语音，2秒");
  });

  it("stops the first player when a second one starts, and when a recording claims playback", async () => {
    act(() =>
      view.root.render(
        <>
          <VoicePlayer id="m1" durationMs={2000} readBlob={async () => blob} />
          <VoicePlayer id="m2" durationMs={4000} readBlob={async () => blob} />
        </>,
      ),
    );
    await click(0);
    expect(label(0)).toBe("停止播放语音，2秒");
    await click(1);
    expect(label(0)).toBe("播放语音，2秒");
    expect(label(1)).toBe("停止播放语音，4秒");
    await act(async () => stop_playback());
    expect(label(1)).toBe("播放语音，4秒");
    await click(0);
    let release = () => {};
    await act(async () => void (release = claim_playback(() => {})));
    expect(label(0)).toBe("播放语音，2秒");
    release();
  });

  it("a new id stops playback and revokes the old URL", async () => {
    act(() => view.root.render(<VoicePlayer id="m1" durationMs={2000} readBlob={async () => blob} />));
    await click();
    act(() => view.root.render(<VoicePlayer id="m2" durationMs={2000} readBlob={async () => blob} />));
    expect(label()).toBe("播放语音，2秒");
    expect(revoked).toEqual(["blob:voice-1"]);
  });
});

describe("claim_playback", () => {
  it("releases only while it is still the current claim", () => {
    const first = vi.fn();
    const second = vi.fn();
    const release_first = claim_playback(first);
    claim_playback(second);
    expect(first).toHaveBeenCalledTimes(1);
    release_first();
    stop_playback();
    expect(second).toHaveBeenCalledTimes(1);
  });
});

describe("the chat core's playback reset", () => {
  // A chat core of its own (never started): its published state says what is selected and viewed.
  function Core({ core, user }: { core: ChatCore; user: string }) {
    use_playback_reset(core, user);
    return null;
  }
  const inputs = { directoryVisible: false, conversationObscured: false, locked: false };
  const rows: [string, (core: ChatCore) => void, string?][] = [
    ["a conversation switch", (core) => core.set_selected("c2")],
    ["the lock", (core) => core.set_inputs({ ...inputs, locked: true })],
    ["a page or overlay over the chat (settings, me, details, share)", (core) => core.set_inputs({ ...inputs, conversationObscured: true })],
    ["a panel over the chat", (core) => core.set_panel("groupInfoOpen", true)],
    ["another user", () => {}, "u2"],
  ];
  it.each(rows)("stops playback on %s", (_what, change, user = "u1") => {
    const { core } = test_core();
    core.set_selected("c1");
    act(() => view.root.render(<Core core={core} user="u1" />));
    const stop = vi.fn();
    claim_playback(stop);
    // What leaves the chat viewed and open stops nothing.
    act(() => core.set_search_query("周"));
    act(() => view.root.render(<Core core={core} user="u1" />));
    expect(stop).not.toHaveBeenCalled();
    act(() => {
      change(core);
      view.root.render(<Core core={core} user={user} />);
    });
    expect(stop).toHaveBeenCalledTimes(1);
  });
});
