// The button that stands for a voice message: state icon, seconds and, with a progress, its
// percent. Its width grows with the length.
import { Loader2, RotateCcw } from "lucide-react";
import { class_names } from "../../ui/class-names";
import { progress_percent, voice_bubble_width, voice_seconds_text } from "./voice-rules";

export type VoiceBubbleIcon = "spinner" | "retry" | "signal";

export interface VoiceBubbleProps {
  durationMs: number;
  state: string;
  label: string;
  icon: VoiceBubbleIcon;
  /** 0–1, or none. */
  progress?: number | null;
  pressed?: boolean;
  onClick: () => void;
  className?: string;
}

/** Three arcs growing from a point, as a voice message's mark. */
function SignalArcs({ playing }: { playing: boolean }) {
  return (
    <svg className={class_names("voice-wave", playing && "is-playing")} width="18" height="18" viewBox="0 0 18 18" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round">
      <circle cx="4" cy="9" r="1.3" fill="currentColor" stroke="none" />
      <path d="M7 6.2a4 4 0 0 1 0 5.6" />
      <path className="voice-wave-middle" d="M9.6 4a7 7 0 0 1 0 10" />
      <path className="voice-wave-outer" d="M12.3 1.8a10 10 0 0 1 0 14.4" />
    </svg>
  );
}

export function VoiceBubble({ durationMs, state, label, icon, progress = null, pressed, onClick, className }: VoiceBubbleProps) {
  return (
    <button
      type="button"
      className={class_names("voice-bubble", className)}
      data-state={state}
      aria-label={label}
      title={label}
      aria-pressed={pressed === undefined ? undefined : pressed}
      style={{ width: `${voice_bubble_width(durationMs)}px` }}
      onClick={onClick}
    >
      {icon === "spinner" ? (
        <Loader2 className="voice-bubble-spinner" size={18} aria-hidden="true" />
      ) : icon === "retry" ? (
        <RotateCcw size={18} aria-hidden="true" />
      ) : (
        <SignalArcs playing={state === "playing"} />
      )}
      <span className="voice-bubble-seconds">{voice_seconds_text(durationMs)}</span>
      {progress !== null && <span className="voice-bubble-progress">{progress_percent(progress)}%</span>}
    </button>
  );
}
