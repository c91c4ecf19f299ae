// One recording: the microphone through recorder-core (capture only), raw 16-bit PCM to the
// encoder worker as it arrives, an MP3 back at the end.
import Recorder, { type RecorderInstance } from "recorder-core";
import { is_valid_input_rate, max_samples, VOICE_ENCODE_TIMEOUT_MS, VOICE_MIN_MS } from "../voice-rules";
import type { EncoderReply } from "./mp3-encoder";
import { ENCODE_FAILED, ENCODE_TIMEOUT, NEEDS_SECURE_CONTEXT, NO_AUDIO_CONTEXT, NO_WORKER, OPEN_FAILED_PREFIX, RATE_CHANGED, RECORDING_CANCELLED, WORKER_LOAD_FAILED } from "./voice-errors";
import { TOO_SHORT } from "./mp3-encoder";

// The AudioWorklet capture loads its processor from a data: URL, which the page's policy refuses:
// MediaRecorder's PCM where the engine has it, else a ScriptProcessor.
Recorder.ConnectEnableWorklet = false;
Recorder.ConnectEnableWebM = true;
// The library reports each recorder to a remote counting pixel unless this is empty: nothing
// leaves the machine.
Recorder.TrafficImgUrl = "";

export interface VoiceRecording {
  file: File;
  durationMs: number;
}

export interface VoiceRecorderEvents {
  level?: (value: number) => void;
  limit?: () => void;
  interrupted?: () => void;
}

/** What the recorder needs from the page; tests give their own. */
export interface RecorderEnvironment {
  secure: boolean;
  mediaDevices: MediaDevices | null;
  createWorker: (() => Worker) | null;
  getContext: () => AudioContext | null;
  closeContext: (ctx: AudioContext) => void;
  capture: typeof Recorder;
  now: () => number;
}

export function browser_environment(): RecorderEnvironment {
  return {
    secure: typeof window !== "undefined" && window.isSecureContext,
    mediaDevices: typeof navigator !== "undefined" && typeof navigator.mediaDevices?.getUserMedia === "function" ? navigator.mediaDevices : null,
    createWorker: typeof Worker === "function" ? () => new Worker(new URL("./mp3-encoder-worker.ts", import.meta.url), { type: "module" }) : null,
    getContext: () => Recorder.GetContext(true),
    closeContext: (ctx) => Recorder.CloseNewCtx(ctx),
    capture: Recorder,
    now: () => Date.now(),
  };
}

const named_error = (name: string, message: string) => {
  const error = new Error(message);
  error.name = name;
  return error;
};

/**
 * Settles once the context runs or `resumed` settles. WebKitGTK can leave the promise of
 * `resume()` pending although the context is running (its clock advancing), which held every
 * recording at "starting".
 */
export function context_running(context: Pick<AudioContext, "state" | "addEventListener" | "removeEventListener">, resumed: Promise<unknown>): Promise<void> {
  if (context.state === "running") return Promise.resolve();
  return new Promise((resolve) => {
    const check = () => {
      if (context.state === "running") done();
    };
    const done = () => {
      context.removeEventListener("statechange", check);
      resolve();
    };
    context.addEventListener("statechange", check);
    void resumed.then(done, done);
  });
}

export class VoiceRecorder {
  private cancelled = false;
  private finishing = false;
  private started = false;
  private capture: RecorderInstance | null = null;
  private stream: MediaStream | null = null;
  private context: AudioContext | null = null;
  private worker: Worker | null = null;
  private samples = 0;
  private sampleRate: number | null = null;
  private limitFired = false;
  private pendingReject: ((error: Error) => void) | null = null;
  private pendingOpen: (() => void) | null = null;
  private timeout: ReturnType<typeof setTimeout> | null = null;
  private readonly env: RecorderEnvironment;

  constructor(
    private readonly events: VoiceRecorderEvents = {},
    env?: RecorderEnvironment,
  ) {
    this.env = env ?? browser_environment();
  }

  async start(): Promise<boolean> {
    if (this.cancelled) return false;
    const env = this.env;
    if (!env.secure || !env.mediaDevices) throw new Error(NEEDS_SECURE_CONTEXT);
    if (!env.createWorker) throw new Error(NO_WORKER);
    try {
      const context = env.getContext();
      if (!context) throw new Error(NO_AUDIO_CONTEXT);
      this.context = context;
      const resumed = context.resume().catch(() => undefined);
      const stream = await env.mediaDevices.getUserMedia({ audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true } });
      if (this.cancelled) {
        for (const track of stream.getTracks()) track.stop();
        return false;
      }
      this.stream = stream;
      for (const track of stream.getAudioTracks()) track.addEventListener("ended", this.on_interrupted);
      await context_running(context, resumed);
      if (this.cancelled) return false;
      const worker = env.createWorker();
      this.worker = worker;
      worker.onerror = (e) => {
        e.preventDefault?.();
        this.fail(WORKER_LOAD_FAILED);
      };
      worker.onmessage = (e: MessageEvent<EncoderReply>) => this.on_reply(e.data);
      const capture = env.capture({
        type: "wav",
        sampleRate: 24_000,
        bitRate: 16,
        sourceStream: stream,
        runningContext: context,
        disableEnvInFix: true,
        onProcess: (buffers, level, _duration, rate, first) => this.on_process(buffers, level, rate, first),
      });
      this.capture = capture;
      await new Promise<void>((resolve, reject) => {
        this.pendingOpen = resolve;
        capture.open(
          () => {
            this.pendingOpen = null;
            if (this.cancelled) capture.close();
            resolve();
          },
          (message, refused) => {
            this.pendingOpen = null;
            if (this.cancelled) resolve();
            else if (refused) reject(named_error("NotAllowedError", message));
            else reject(new Error(OPEN_FAILED_PREFIX + message));
          },
        );
      });
      if (this.cancelled) return false;
      context.addEventListener("statechange", this.on_context_state);
      capture.start();
      this.started = true;
      return true;
    } catch (error) {
      this.cancel();
      throw error;
    }
  }

  stop(): Promise<VoiceRecording> {
    if (this.cancelled || !this.started || !this.worker || this.finishing) return Promise.reject(new Error(RECORDING_CANCELLED));
    this.finishing = true;
    this.release_capture();
    const rate = this.sampleRate;
    if (!rate || (this.samples * 1000) / rate < VOICE_MIN_MS) {
      this.cancel();
      return Promise.reject(new Error(TOO_SHORT));
    }
    return new Promise<VoiceRecording>((resolve, reject) => {
      this.pendingReject = reject;
      this.timeout = setTimeout(() => this.fail_pending(new Error(ENCODE_TIMEOUT)), VOICE_ENCODE_TIMEOUT_MS);
      this.resolveFinish = (reply) => {
        if ("error" in reply || !(reply.blob instanceof Blob) || typeof reply.durationMs !== "number") {
          this.fail_pending(new Error(("error" in reply && reply.error) || ENCODE_FAILED));
          return;
        }
        this.pendingReject = null;
        resolve({ file: new File([reply.blob], `语音-${this.env.now()}.mp3`, { type: "audio/mpeg" }), durationMs: reply.durationMs });
        this.cancel();
      };
      this.worker!.postMessage({ type: "finish" });
    });
  }

  cancel(): void {
    if (this.cancelled) return;
    this.cancelled = true;
    this.release_capture();
    this.pendingOpen?.();
    this.pendingOpen = null;
    this.worker?.terminate();
    this.worker = null;
    if (this.timeout) clearTimeout(this.timeout);
    this.timeout = null;
    this.resolveFinish = null;
    const reject = this.pendingReject;
    this.pendingReject = null;
    reject?.(new Error(RECORDING_CANCELLED));
  }

  private resolveFinish: ((reply: EncoderReply) => void) | null = null;

  private on_reply(reply: EncoderReply) {
    if (reply && "error" in reply && !this.resolveFinish) {
      this.fail(reply.error);
      return;
    }
    this.resolveFinish?.(reply);
  }

  private fail_pending(error: Error) {
    const reject = this.pendingReject;
    this.pendingReject = null;
    this.cancel();
    reject?.(error);
  }

  /** A failure while recording: a pending stop is rejected, everything released, the owner told. */
  private fail(text: string) {
    if (this.cancelled) return;
    const reject = this.pendingReject;
    this.pendingReject = null;
    this.cancel();
    reject?.(new Error(text));
    this.failure = text;
    this.events.interrupted?.();
  }

  /** The text of the failure that ended the recording, if one did. */
  failure: string | null = null;

  private on_interrupted = () => {
    if (this.finishing || this.cancelled) return;
    this.events.interrupted?.();
  };

  private on_context_state = () => {
    if (this.context && this.context.state !== "running") this.on_interrupted();
  };

  private on_process(buffers: Int16Array[], level: number, rate: number, first: number) {
    if (this.cancelled || this.finishing || !this.worker) return;
    if (!is_valid_input_rate(rate) || (this.sampleRate !== null && rate !== this.sampleRate)) {
      this.fail(RATE_CHANGED);
      return;
    }
    if (this.sampleRate === null) {
      this.sampleRate = rate;
      this.worker.postMessage({ type: "init", sampleRate: rate });
    }
    this.events.level?.(Math.min(1, Math.max(0, level / 100)));
    const most = max_samples(rate);
    for (let i = first; i < buffers.length; i++) {
      const buffer = buffers[i]!;
      const room = Math.max(0, most - this.samples);
      // Only a buffer that owns its whole memory is transferred as it is; a part is copied first.
      const whole = buffer.length <= room && buffer.byteOffset === 0 && buffer.byteLength === buffer.buffer.byteLength;
      const kept = whole ? buffer : buffer.slice(0, room);
      // Counted before the transfer, which leaves `kept` empty.
      const count = kept.length;
      if (count > 0) {
        this.samples += count;
        this.worker.postMessage({ type: "pcm", pcm: kept }, [kept.buffer]);
      }
      buffers[i] = new Int16Array(0);
    }
    if (this.samples >= most && !this.limitFired) {
      this.limitFired = true;
      queueMicrotask(() => {
        if (!this.cancelled && !this.finishing) this.events.limit?.();
      });
    }
  }

  private release_capture() {
    const capture = this.capture;
    this.capture = null;
    if (capture) {
      try {
        capture.pause();
      } catch {
        /* not started */
      }
      try {
        capture.close();
      } catch {
        /* already closed */
      }
    }
    if (this.stream) {
      for (const track of this.stream.getTracks()) {
        track.removeEventListener("ended", this.on_interrupted);
        track.stop();
      }
      this.stream = null;
    }
    if (this.context) {
      this.context.removeEventListener("statechange", this.on_context_state);
      const context = this.context;
      this.context = null;
      this.env.closeContext(context);
    }
  }
}
