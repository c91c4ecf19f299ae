// The reactions under a bubble: one toggle button per emoji, largest count first.
import { ReactionNames } from "../model/reactions";
import type { ReactionEmoji } from "../model/reactions";
import { ReactionBurst } from "./ReactionBurst";
import { chip_label, sorted_chips, type ReactionRow } from "./reaction-rules";

export interface ReactionChipsProps {
  rows: readonly ReactionRow[];
  disabled: boolean;
  choose: (emoji: ReactionEmoji) => void;
  /** The burst to play on a chip (its key restarts it). */
  effect?: { emoji: ReactionEmoji; key: number } | null;
}

export function ReactionChips({ rows, disabled, choose, effect = null }: ReactionChipsProps) {
  if (rows.length === 0) return null;
  return (
    <div className="reaction-chips" role="group" aria-label="已有回应">
      {sorted_chips(rows).map((row) => {
        const label = chip_label(row);
        return (
          <button
            key={row.emoji}
            type="button"
            className="reaction-chip"
            aria-pressed={row.mine}
            aria-label={label}
            title={`${ReactionNames[row.emoji]}`}
            disabled={disabled}
            onClick={(e) => {
              e.stopPropagation();
              choose(row.emoji);
            }}
          >
            <span className="reaction-chip-emoji" aria-hidden="true">
              {row.emoji}
            </span>
            <span className="reaction-chip-count" aria-hidden="true">
              {row.count}
            </span>
            {effect?.emoji === row.emoji && <ReactionBurst key={effect.key} emoji={row.emoji} />}
          </button>
        );
      })}
    </div>
  );
}
