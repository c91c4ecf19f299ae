// Voice mode of the composer: press and hold to talk (touch and pen), or click to record and
// listen before sending (mouse and keyboard). One attempt at a time; a reset (Escape, the page
// hidden, a second finger, the window losing the focus) drops the attempt, and late results of an
// abandoned attempt are ignored.
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { Keyboard, Mic, Square, Trash2, X } from "lucide-react";
import { use_busy_token } from "../../../files/use-busy-token";
import { register_update_blocker } from "../../../updates/update-guard";
import { Button, IconButton } from "../../../ui";
import { class_names } from "../../../ui/class-names";
import { claim_playback, stop_playback } from "../playback";
import { VOICE_CANCEL_SWIPE_PX, VOICE_COUNTDOWN_FROM_MS, VOICE_MAX_MS, voice_seconds } from "../voice-rules";
import { INTERRUPTED, PAGE_HIDDEN, SECOND_FINGER, voice_error_text, WINDOW_BLUR } from "./voice-errors";
import { VoiceRecorder, type VoiceRecorderEvents, type VoiceRecording } from "./VoiceRecorder";

export const VOICE_BLOCK_REASON = "正在录音或处理语音，请完成后更新";
export const LEVEL_FACTORS = [0.35, 0.6, 0.85, 0.5, 1, 0.65, 0.9, 0.45, 0.75] as const;

export type VoicePhase = "idle" | "starting" | "recording" | "encoding" | "preview";

/** What the composer needs of a recorder; tests give a fake. */
export interface RecorderLike {
  start(): Promise<boolean>;
  stop(): Promise<VoiceRecording>;
  cancel(): void;
  failure?: string | null;
}

export interface VoiceComposerProps {
  disabled: boolean;
  onSend: (recording: VoiceRecording) => unknown;
  onModeChange?: (on: boolean) => void;
  onBusyChange?: (busy: boolean) => void;
  /** Renders the actions menu; gets the action entering voice mode and whether it is disabled. */
  leadingActions?: (enterVoice: () => void, disabled: boolean) => ReactNode;
  /** The composer's text field area, hidden in voice mode. */
  children?: ReactNode;
  createRecorder?: (events: VoiceRecorderEvents) => RecorderLike;
  /** Whether the pointer is a mouse (click-to-record starts at once); defaults to the media query. */
  finePointer?: boolean;
}

export const level_bar_height = (level: number, factor: number) => 5 + Math.min(1, Math.max(0, level)) * factor * 31;

interface Gesture {
  pointerId: number;
  startY: number;
  cancel: boolean;
}

const fine_pointer = () => typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia("(pointer: fine)").matches;

export function VoiceComposer(props: VoiceComposerProps) {
  const { disabled } = props;
  const latest = useRef(props);
  latest.current = props;
  const [voiceMode, set_voice_mode] = useState(false);
  const [phase, set_phase_now] = useState<VoicePhase>("idle");
  const [elapsed, set_elapsed] = useState(0);
  const [level, set_level] = useState(0);
  const [armed, set_armed] = useState(false);
  const [error, set_error] = useState("");
  const [preview, set_preview] = useState<{ recording: VoiceRecording; url: string } | null>(null);
  const phase_ref = useRef<VoicePhase>("idle");
  const attempt = useRef(0);
  const gesture = useRef<Gesture | null>(null);
  const hold = useRef(false);
  const recorder = useRef<RecorderLike | null>(null);
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);
  const busy_release = useRef<(() => void) | null>(null);
  const preview_ref = useRef<{ recording: VoiceRecording; url: string } | null>(null);
  const preview_audio = useRef<HTMLAudioElement>(null);
  const preview_claim = useRef<(() => void) | null>(null);
  const acquire = use_busy_token();

  const set_phase = useCallback((next: VoicePhase) => {
    phase_ref.current = next;
    set_phase_now(next);
  }, []);

  const drop_preview = () => {
    preview_audio.current?.pause();
    preview_claim.current?.();
    preview_claim.current = null;
    if (preview_ref.current) URL.revokeObjectURL(preview_ref.current.url);
    preview_ref.current = null;
    set_preview(null);
  };

  const stop_timer = () => {
    if (timer.current) clearInterval(timer.current);
    timer.current = null;
  };

  const reset = useCallback(
    (text = "") => {
      attempt.current += 1;
      stop_timer();
      recorder.current?.cancel();
      recorder.current = null;
      busy_release.current?.();
      busy_release.current = null;
      gesture.current = null;
      drop_preview();
      set_armed(false);
      set_phase("idle");
      set_error(text);
    },
    [set_phase],
  );

  const show_preview = (recording: VoiceRecording, text = "") => {
    if (!preview_ref.current || preview_ref.current.recording !== recording) {
      drop_preview();
      preview_ref.current = { recording, url: URL.createObjectURL(recording.file) };
    }
    set_preview(preview_ref.current);
    set_error(text);
    set_phase("preview");
  };

  const send = async (recording: VoiceRecording) => {
    const mine = attempt.current;
    set_phase("encoding");
    try {
      await latest.current.onSend(recording);
    } catch (failure) {
      // A refused send keeps the recording for another try.
      if (mine === attempt.current) show_preview(recording, voice_error_text(failure));
      return;
    }
    if (mine === attempt.current) reset();
  };

  const finish = async (send_now: boolean) => {
    if (phase_ref.current !== "recording" || !recorder.current) return;
    const mine = attempt.current;
    gesture.current = null;
    stop_timer();
    set_phase("encoding");
    try {
      const recording = await recorder.current.stop();
      if (mine !== attempt.current) return;
      recorder.current = null;
      if (send_now) await send(recording);
      else show_preview(recording);
    } catch (failure) {
      if (mine === attempt.current) reset(voice_error_text(failure));
    }
  };

  const on_limit = (mine: number) => {
    if (mine !== attempt.current || phase_ref.current !== "recording") return;
    if (gesture.current?.cancel) reset();
    else void finish(hold.current);
  };

  const start = async (hold_mode: boolean) => {
    if (latest.current.disabled || phase_ref.current !== "idle") return;
    attempt.current += 1;
    const mine = attempt.current;
    stop_playback();
    hold.current = hold_mode;
    set_error("");
    set_elapsed(0);
    set_level(0);
    set_armed(false);
    set_phase("starting");
    busy_release.current?.();
    busy_release.current = acquire();
    const events: VoiceRecorderEvents = {
      level: (value) => mine === attempt.current && set_level(value),
      limit: () => on_limit(mine),
      interrupted: () => {
        if (mine === attempt.current) reset(rec.failure || INTERRUPTED);
      },
    };
    const rec = (latest.current.createRecorder ?? ((e) => new VoiceRecorder(e)))(events);
    recorder.current = rec;
    try {
      const running = await rec.start();
      if (!running || mine !== attempt.current) return;
      set_phase("recording");
      const began = Date.now();
      timer.current = setInterval(() => {
        const ms = Math.min(VOICE_MAX_MS, Date.now() - began);
        set_elapsed(ms);
        if (ms >= VOICE_MAX_MS) on_limit(mine);
      }, 100);
    } catch (failure) {
      if (mine === attempt.current) reset(voice_error_text(failure));
    }
  };

  const enter_voice = () => {
    if (latest.current.disabled || phase_ref.current !== "idle") return;
    reset();
    set_voice_mode(true);
    latest.current.onModeChange?.(true);
    if (latest.current.finePointer ?? fine_pointer()) void start(false);
  };

  const leave_voice = () => {
    reset();
    set_voice_mode(false);
    latest.current.onModeChange?.(false);
  };

  // Page-wide: what ends an attempt from outside the composer.
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === "hidden" && phase_ref.current !== "idle") reset(PAGE_HIDDEN);
    };
    const page_hide = () => {
      if (phase_ref.current !== "idle") reset();
    };
    const pointer_down = (e: PointerEvent) => {
      if (gesture.current && e.pointerId !== gesture.current.pointerId) reset(SECOND_FINGER);
    };
    const blur = () => {
      if (phase_ref.current === "recording" || phase_ref.current === "starting") reset(WINDOW_BLUR);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape" && phase_ref.current !== "idle") reset();
    };
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("pagehide", page_hide);
    window.addEventListener("pointerdown", pointer_down, true);
    window.addEventListener("blur", blur);
    window.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("pagehide", page_hide);
      window.removeEventListener("pointerdown", pointer_down, true);
      window.removeEventListener("blur", blur);
      window.removeEventListener("keydown", key, true);
      reset();
      latest.current.onModeChange?.(false);
      latest.current.onBusyChange?.(false);
    };
  }, [reset]);

  useEffect(() => {
    if (disabled) reset();
  }, [disabled, reset]);

  const busy = phase !== "idle";
  useEffect(() => {
    latest.current.onBusyChange?.(busy);
    if (!busy) return;
    // Leading: the recording holds a busy token too, and this reason says which operation it is.
    return register_update_blocker(() => VOICE_BLOCK_REASON, undefined, { leading: true });
  }, [busy]);

  const on_hold_down = (e: ReactPointerEvent<HTMLButtonElement>) => {
    if (e.pointerType === "mouse" || !e.isPrimary || e.button > 0 || phase_ref.current !== "idle" || latest.current.disabled) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    gesture.current = { pointerId: e.pointerId, startY: e.clientY, cancel: false };
    void start(true);
  };
  const on_hold_move = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const g = gesture.current;
    if (!g || g.pointerId !== e.pointerId) return;
    const cancel = g.startY - e.clientY > VOICE_CANCEL_SWIPE_PX;
    if (cancel !== g.cancel) {
      g.cancel = cancel;
      set_armed(cancel);
    }
  };
  const on_hold_up = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const g = gesture.current;
    if (!g || g.pointerId !== e.pointerId) return;
    if (g.cancel || phase_ref.current === "starting") reset();
    else void finish(true);
  };
  const on_hold_lost = (e: ReactPointerEvent<HTMLButtonElement>) => {
    const g = gesture.current;
    if (g && g.pointerId === e.pointerId) reset();
  };

  const recording = phase === "recording";
  const hold_hidden = (recording && !hold.current) || phase === "encoding" || phase === "preview";
  const hold_text = armed ? "松开取消" : recording ? "松开发送" : "按住说话";
  const remaining = VOICE_MAX_MS / 1000 - voice_seconds(elapsed);

  return (
    <div className={class_names("voice-composer", voiceMode && "is-voice-mode")} data-phase={phase}>
      {props.leadingActions?.(enter_voice, disabled || phase !== "idle")}
      <div className="voice-composer-field" hidden={voiceMode}>
        {props.children}
      </div>
      {voiceMode && (
        <div className="voice-mode">
          <IconButton className="voice-keyboard" shape="circle" label="切换键盘输入" onClick={leave_voice}>
            <Keyboard size={18} aria-hidden="true" />
          </IconButton>
          {!hold_hidden && (
            <button
              type="button"
              className={class_names("voice-hold", recording && "is-recording", armed && "is-canceling")}
              disabled={disabled}
              style={{ touchAction: "none" }}
              onPointerDown={on_hold_down}
              onPointerMove={on_hold_move}
              onPointerUp={on_hold_up}
              onPointerCancel={on_hold_lost}
              onLostPointerCapture={on_hold_lost}
              onContextMenu={(e) => e.preventDefault()}
              onClick={(e) => {
                const type = (e.nativeEvent as PointerEvent).pointerType;
                if (type === "touch" || type === "pen") return;
                void start(false);
              }}
            >
              <span className="voice-hold-text">{hold_text}</span>
              {phase === "idle" && <span className="voice-hold-click">开始录音</span>}
            </button>
          )}
          {busy && phase !== "starting" && (
            <div className="voice-panel voice-recording-bubble" role="status" aria-live="polite" data-armed={armed ? "true" : undefined}>
              {phase === "encoding" ? (
                <span className="voice-panel-status">正在压缩语音…</span>
              ) : phase === "preview" ? (
                <span className="voice-panel-status">试听后发送</span>
              ) : (
                <>
                  <span className="voice-panel-icon" aria-hidden="true">
                    {armed ? <Trash2 size={18} /> : <Mic size={18} />}
                  </span>
                  <span className="voice-levels" aria-hidden="true">
                    {LEVEL_FACTORS.map((f, i) => (
                      <span key={i} className="voice-level" style={{ height: `${level_bar_height(level, f)}px` }} />
                    ))}
                  </span>
                  <span className="voice-panel-text">
                    <strong className="voice-panel-title">{armed ? "松开取消" : "正在录音"}</strong>
                    <span className="voice-time">{voice_seconds(elapsed)} / 60 秒</span>
                    <span className="voice-hint">
                      {hold.current ? (armed ? "下滑继续录音" : "松开发送 · 上滑取消") : "录制完成后，可试听再发送"}
                    </span>
                    {elapsed >= VOICE_COUNTDOWN_FROM_MS && <span className="voice-countdown">还可录制 {remaining} 秒</span>}
                  </span>
                  {!hold.current && (
                    <Button variant="secondary" size="small" className="voice-stop" onClick={() => void finish(false)}>
                      <Square size={14} aria-hidden="true" />
                      停止
                    </Button>
                  )}
                </>
              )}
              {phase === "preview" && preview && (
                <>
                  <audio
                    ref={preview_audio}
                    className="voice-preview"
                    controls
                    src={preview.url}
                    aria-label="试听语音"
                    onPlay={() => {
                      preview_claim.current?.();
                      preview_claim.current = claim_playback(() => preview_audio.current?.pause());
                    }}
                    onPause={() => {
                      preview_claim.current?.();
                      preview_claim.current = null;
                    }}
                  />
                  <Button size="small" className="voice-send" onClick={() => void send(preview.recording)}>
                    发送
                  </Button>
                </>
              )}
              <IconButton className="voice-cancel" shape="circle" label="取消录音" onClick={() => reset()}>
                <X size={16} aria-hidden="true" />
              </IconButton>
            </div>
          )}
        </div>
      )}
      {error !== "" && (
        <p className="voice-error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
