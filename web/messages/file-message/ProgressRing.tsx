// A ring whose drawn length is the percent out of 100; without a percent a short arc that spins.
import { class_names } from "../../ui/class-names";
import { ring_share } from "./file-message-rules";

export function ProgressRing({ percent = null, label, size = 40 }: { percent?: number | null; label: string; size?: number }) {
  const { drawn, indeterminate } = ring_share(percent);
  return (
    <span className={class_names("file-progress-ring", indeterminate && "is-indeterminate")} role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={indeterminate ? undefined : Math.round(drawn)}>
      <svg width={size} height={size} viewBox="0 0 36 36" aria-hidden="true">
        <circle className="file-progress-ring-track" cx="18" cy="18" r="15.9155" fill="none" strokeWidth="3" />
        <circle className="file-progress-ring-bar" cx="18" cy="18" r="15.9155" fill="none" strokeWidth="3" pathLength={100} strokeDasharray={`${drawn} ${100 - drawn}`} strokeDashoffset={25} strokeLinecap="round" />
      </svg>
    </span>
  );
}
