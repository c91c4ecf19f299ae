// The recorder's start against a page whose audio context runs while `resume()` never settles.
import { describe, expect, it } from "vitest";
import { context_running, VoiceRecorder, type RecorderEnvironment } from "./VoiceRecorder";

/** An audio context whose `resume()` never settles; `run()` moves it to "running" as the engine would. */
function stalled_context(state: AudioContextState = "suspended") {
  const listeners = new Set<() => void>();
  const context = {
    state,
    sampleRate: 48_000,
    resume: () => new Promise<void>(() => {}),
    addEventListener: (_type: string, listener: () => void) => void listeners.add(listener),
    removeEventListener: (_type: string, listener: () => void) => void listeners.delete(listener),
    run() {
      context.state = "running";
      for (const listener of [...listeners]) listener();
    },
    listeners,
  };
  return context;
}

describe("context_running", () => {
  it.each<[string, AudioContextState, boolean, boolean]>([
    ["already running", "running", false, true],
    ["starts running later", "suspended", true, true],
    ["neither runs nor resumes", "suspended", false, false],
  ])("%s", async (_name, state, runs, settles) => {
    const context = stalled_context(state);
    let settled = false;
    const wait = context_running(context as never, new Promise(() => {})).then(() => (settled = true));
    if (runs) context.run();
    await Promise.race([wait, new Promise((r) => setTimeout(r, 20))]);
    expect(settled).toBe(settles);
    if (settles) expect(context.listeners.size).toBe(0);
  });

  it("a settled resume() ends the wait too, a failed one as well", async () => {
    await context_running(stalled_context() as never, Promise.resolve());
    await context_running(stalled_context() as never, Promise.reject(new Error("x")));
  });
});

describe("VoiceRecorder.start", () => {
  it("starts once the context runs although resume() never settles", async () => {
    const context = stalled_context();
    const track = { stop: () => {}, addEventListener: () => {} };
    const stream = { getTracks: () => [track], getAudioTracks: () => [track] };
    const steps: string[] = [];
    const env: RecorderEnvironment = {
      secure: true,
      mediaDevices: { getUserMedia: async () => stream } as unknown as MediaDevices,
      createWorker: () => ({ postMessage: () => {}, terminate: () => {} }) as unknown as Worker,
      getContext: () => context as unknown as AudioContext,
      closeContext: () => {},
      capture: (() => ({
        open: (ok: () => void) => {
          steps.push("open");
          ok();
        },
        start: () => steps.push("start"),
        close: () => steps.push("close"),
      })) as unknown as RecorderEnvironment["capture"],
      now: () => 0,
    };
    const recorder = new VoiceRecorder({}, env);
    const started = recorder.start();
    await new Promise((r) => setTimeout(r, 20));
    expect(steps, "still waiting for the context").toEqual([]);
    context.run();
    await expect(started).resolves.toBe(true);
    expect(steps).toEqual(["open", "start"]);
  });
});
