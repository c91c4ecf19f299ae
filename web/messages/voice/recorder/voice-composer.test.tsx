// @vitest-environment jsdom
// The voice composer with a fake recorder and fake timers: hold and click modes, cancelling by
// swipe, Escape, the page hidden and a second finger, the 60-second limit, the busy token and the
// update blocker, and results of an abandoned attempt.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../../testing/test-root";
import { has_busy_operation } from "../../../files/transfer-status";
import { TOO_SHORT } from "./mp3-encoder";
import { VOICE_BLOCK_REASON, VoiceComposer, type RecorderLike, type VoicePhase } from "./VoiceComposer";
import { claim_playback } from "../playback";
import type { VoiceRecorderEvents, VoiceRecording } from "./VoiceRecorder";

// Each registered blocker's check, with whether it comes before the busy reason.
const blockers = vi.hoisted(() => new Map<() => string | null, boolean>());
vi.mock("../../../updates/update-guard", () => ({
  register_update_blocker: (check: () => string | null, _save?: () => void, options?: { leading?: boolean }) => {
    blockers.set(check, options?.leading === true);
    return () => void blockers.delete(check);
  },
}));

const view = use_test_root();

interface Fake extends RecorderLike {
  events: VoiceRecorderEvents;
  cancelled: boolean;
  /** Resolves or rejects the pending stop. */
  finishStop?: (ok: boolean) => void;
}

let recorders: Fake[];
let hold_stop: boolean;
/** Set: start() waits until the test lets it answer (`finishStart`). */
let hold_start: boolean;
let finishStart: (() => void) | null;
let sent: VoiceRecording[];

function fake(events: VoiceRecorderEvents): Fake {
  let began = 0;
  const r: Fake = {
    events,
    cancelled: false,
    start: async () => {
      if (hold_start) await new Promise<void>((resolve) => (finishStart = resolve));
      began = Date.now();
      return !r.cancelled;
    },
    stop: () => {
      const ms = Math.min(60_000, Date.now() - began);
      if (ms < 1000) return Promise.reject(new Error(TOO_SHORT));
      const recording = { file: new File([new Uint8Array(4)], `语音-${Date.now()}.mp3`, { type: "audio/mpeg" }), durationMs: ms };
      if (!hold_stop) return Promise.resolve(recording);
      return new Promise((resolve, reject) => (r.finishStop = (ok) => (ok ? resolve(recording) : reject(new Error("录音已取消")))));
    },
    cancel: () => void (r.cancelled = true),
  };
  recorders.push(r);
  return r;
}

beforeEach(() => {
  vi.useFakeTimers();
  recorders = [];
  hold_stop = false;
  hold_start = false;
  finishStart = null;
  sent = [];
  URL.createObjectURL = vi.fn(() => "blob:preview");
  URL.revokeObjectURL = vi.fn();
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

function render(over: { fine?: boolean; disabled?: boolean; onSend?: (r: VoiceRecording) => unknown } = {}) {
  const modes: boolean[] = [];
  act(() =>
    view.root.render(
      <VoiceComposer
        disabled={over.disabled ?? false}
        onSend={over.onSend ?? ((r) => void sent.push(r))}
        onModeChange={(on) => modes.push(on)}
        createRecorder={fake}
        finePointer={over.fine ?? false}
        leadingActions={(enter, disabled) => (
          <button type="button" className="enter-voice" disabled={disabled} onClick={enter}>
            发送语音消息
          </button>
        )}
      >
        <textarea className="field" />
      </VoiceComposer>,
    ),
  );
  return modes;
}

const $ = <T extends Element = HTMLElement>(selector: string) => view.host.querySelector<T>(selector);
const phase = () => $(".voice-composer")!.getAttribute("data-phase") as VoicePhase;
const error = () => $(".voice-error")?.textContent ?? "";
const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

function pointer(target: EventTarget, type: string, init: { id: number; y?: number; kind?: string; primary?: boolean }) {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientY: init.y ?? 300, button: 0 });
  Object.defineProperties(event, {
    pointerId: { value: init.id },
    pointerType: { value: init.kind ?? "touch" },
    isPrimary: { value: init.primary ?? true },
  });
  target.dispatchEvent(event);
}

async function enter(fine = false) {
  const modes = render({ fine });
  await act(async () => $<HTMLButtonElement>(".enter-voice")!.click());
  await flush();
  return modes;
}

async function press(id = 1, y = 300) {
  await act(async () => pointer($(".voice-hold")!, "pointerdown", { id, y }));
  await flush();
}
const move = (y: number, id = 1) => act(async () => pointer($(".voice-hold")!, "pointermove", { id, y }));
const lift = async (id = 1) => {
  await act(async () => pointer($(".voice-hold")!, "pointerup", { id }));
  await flush();
};

describe("VoiceComposer", () => {
  it("enters voice mode from the actions, hides the field and leaves by the keyboard button", async () => {
    const modes = await enter();
    expect(modes).toEqual([true]);
    expect($(".voice-composer-field")!.hidden).toBe(true);
    expect($(".voice-hold")!.textContent).toContain("按住说话");
    await act(async () => $<HTMLButtonElement>('[aria-label="切换键盘输入"]')!.click());
    expect(modes).toEqual([true, false]);
    expect($(".voice-composer-field")!.hidden).toBe(false);
  });

  it("sends a hold released after 2 s, and shows the too-short text for one released at 0.6 s", async () => {
    await enter();
    await press();
    expect(phase()).toBe("recording");
    expect($(".voice-hold")!.className).toContain("is-recording");
    expect($(".voice-hold")!.textContent).toContain("松开发送");
    await wait(2000);
    await lift();
    expect(sent).toHaveLength(1);
    expect(sent[0]!.durationMs).toBe(2000);
    expect(phase()).toBe("idle");

    await press();
    await wait(600);
    await lift();
    expect(sent).toHaveLength(1);
    expect(error()).toBe(TOO_SHORT);
    expect(phase()).toBe("idle");
  });

  it("arms cancelling more than 70 px up, disarms below, and cancels a release while armed", async () => {
    await enter();
    await press(1, 300);
    await wait(1500);
    await move(229);
    expect($(".voice-hold")!.className).toContain("is-canceling");
    expect($(".voice-hold")!.textContent).toContain("松开取消");
    expect($(".voice-hint")!.textContent).toBe("下滑继续录音");
    await move(231);
    expect($(".voice-hold")!.className).not.toContain("is-canceling");
    await move(200);
    await lift();
    expect(sent).toEqual([]);
    expect(recorders[0]!.cancelled).toBe(true);
    expect(phase()).toBe("idle");
    // Back below the line before lifting: sent.
    await press(2, 300);
    await wait(1500);
    await move(200, 2);
    await move(260, 2);
    await lift(2);
    expect(sent).toHaveLength(1);
  });

  it.each(["starting", "recording", "encoding", "preview"] as const)("returns to idle on Escape while %s, sending nothing", async (at) => {
    hold_stop = at === "encoding";
    hold_start = at === "starting";
    await enter(true);
    await wait(1500);
    if (at === "encoding" || at === "preview") await act(async () => $<HTMLButtonElement>(".voice-stop")!.click());
    await flush();
    expect(phase()).toBe(at);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    // What the abandoned recorder answers afterwards changes nothing.
    await act(async () => {
      finishStart?.();
      recorders.at(-1)?.finishStop?.(true);
    });
    await flush();
    expect(phase()).toBe("idle");
    expect(sent).toEqual([]);
    expect(has_busy_operation()).toBe(false);
  });

  it.each([
    ["the page hidden", () => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
      Object.defineProperty(document, "visibilityState", { value: "visible", configurable: true });
    }, "录音已取消，请保持页面在前台"],
    ["a second finger", () => pointer(window, "pointerdown", { id: 9, primary: false }), "多指操作已取消录音"],
    ["the window losing the focus", () => window.dispatchEvent(new Event("blur")), "录音已中断，请重新录制"],
    ["an interrupted recorder", () => recorders[0]!.events.interrupted!(), "录音被中断，请重新录制"],
  ])("cancels a hold on %s", async (_what, happen, text) => {
    await enter();
    await press();
    await wait(1500);
    await act(async () => happen());
    expect(error()).toBe(text);
    expect(phase()).toBe("idle");
    expect(recorders[0]!.cancelled).toBe(true);
    await lift();
    expect(sent).toEqual([]);
  });

  it("stops click mode into the preview with 停止 and sends it with 发送", async () => {
    await enter(true);
    expect(phase()).toBe("recording");
    expect($(".voice-hold")).toBeNull();
    expect($(".voice-hint")!.textContent).toBe("录制完成后，可试听再发送");
    await wait(3000);
    await act(async () => $<HTMLButtonElement>(".voice-stop")!.click());
    await flush();
    expect(phase()).toBe("preview");
    expect($(".voice-panel-status")!.textContent).toBe("试听后发送");
    expect($('audio[aria-label="试听语音"]')).not.toBeNull();
    expect(sent).toEqual([]);
    await act(async () => $<HTMLButtonElement>(".voice-send")!.click());
    await flush();
    expect(sent.map((r) => r.durationMs)).toEqual([3000]);
    expect(phase()).toBe("idle");
  });

  it("keeps the preview with the error when sending is refused", async () => {
    render({ fine: true, onSend: () => Promise.reject(new Error("原消息已撤回，请取消引用后发送")) });
    await act(async () => $<HTMLButtonElement>(".enter-voice")!.click());
    await wait(2000);
    await act(async () => $<HTMLButtonElement>(".voice-stop")!.click());
    await flush();
    await act(async () => $<HTMLButtonElement>(".voice-send")!.click());
    await flush();
    expect(phase()).toBe("preview");
    expect(error()).toBe("原消息已撤回，请取消引用后发送");
  });

  it("at 60 s opens the preview in click mode and sends in hold mode", async () => {
    await enter(true);
    await wait(50_000);
    expect($(".voice-countdown")!.textContent).toBe("还可录制 10 秒");
    await wait(10_000);
    expect(phase()).toBe("preview");
    expect(sent).toEqual([]);
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));

    await press();
    await wait(60_000);
    await flush();
    expect(sent.map((r) => r.durationMs)).toEqual([60_000]);
    expect(phase()).toBe("idle");
  });

  it("holds a busy token and the update blocker in every phase but idle", async () => {
    hold_stop = true;
    await enter(true);
    const reasons = () => [...blockers].map(([check, leading]) => [check(), leading]);
    const seen: [VoicePhase, boolean, (string | boolean | null)[][]][] = [];
    const note = () => seen.push([phase(), has_busy_operation(), reasons()]);
    note();
    await wait(1500);
    await act(async () => $<HTMLButtonElement>(".voice-stop")!.click());
    note();
    await act(async () => recorders[0]!.finishStop!(true));
    await flush();
    note();
    await act(async () => $<HTMLButtonElement>('[aria-label="取消录音"]')!.click());
    note();
    expect(seen).toEqual([
      ["recording", true, [[VOICE_BLOCK_REASON, true]]],
      ["encoding", true, [[VOICE_BLOCK_REASON, true]]],
      ["preview", true, [[VOICE_BLOCK_REASON, true]]],
      ["idle", false, []],
    ]);
  });

  it("ignores the late result of an abandoned attempt", async () => {
    hold_stop = true;
    await enter();
    await press();
    await wait(2000);
    await lift();
    expect(phase()).toBe("encoding");
    await act(async () => window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" })));
    await press(2);
    await act(async () => recorders[0]!.finishStop!(true));
    await flush();
    expect(sent).toEqual([]);
    expect(phase()).toBe("recording");
  });

  it("stops playing audio when a recording starts, and resets when it becomes disabled", async () => {
    const stop = vi.fn();
    claim_playback(stop);
    await enter(true);
    expect(stop).toHaveBeenCalledTimes(1);
    expect(phase()).toBe("recording");
    render({ fine: true, disabled: true });
    await flush();
    expect(phase()).toBe("idle");
    expect(recorders[0]!.cancelled).toBe(true);
  });
});
