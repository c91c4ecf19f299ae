import type { CSSProperties } from "react";
import { class_names } from "./class-names";
import { useBusy } from "./contexts";

export interface StepSliderProps {
  /** The current step, 0 to `labels.length - 1`. */
  value: number;
  /** One visible label per step, left to right. */
  labels: readonly string[];
  /** Accessible name of the slider. */
  label: string;
  /** What a screen reader says for the current step. */
  valueText: string;
  onChange: (step: number) => void;
  disabled?: boolean;
  className?: string;
}

/** A stepped range with a mark and a label under each step; the track fills up to the current one. */
export function StepSlider({ value, labels, label, valueText, onChange, disabled, className }: StepSliderProps) {
  const busy = useBusy();
  const last = Math.max(1, labels.length - 1);
  const step = Math.min(Math.max(0, value), labels.length - 1);
  return (
    <div className={class_names("step-slider", className)} style={{ "--delete-progress": `${(step / last) * 100}%` } as CSSProperties}>
      <input
        type="range"
        min={0}
        max={labels.length - 1}
        step={1}
        value={step}
        aria-label={label}
        aria-valuetext={valueText}
        disabled={Boolean(disabled) || busy}
        onChange={(event) => {
          const next = Number(event.target.value);
          if (Number.isInteger(next) && next >= 0 && next < labels.length) onChange(next);
        }}
      />
      <div className="step-slider-marks" aria-hidden="true">
        {labels.map((text, i) => (
          <span key={text} className={i < step ? "is-complete" : i === step ? "is-current" : undefined} />
        ))}
      </div>
      <div className="step-slider-labels" aria-hidden="true">
        {labels.map((text) => (
          <span key={text}>{text}</span>
        ))}
      </div>
    </div>
  );
}
