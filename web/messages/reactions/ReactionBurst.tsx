// The short burst over a chip when the user adds a reaction: the emoji with its gesture and
// three particles flying out. The motion classes live in the style sheet.
import { ReactionNames, ReactionParticles, type ReactionEmoji } from "../model/reactions";

const GESTURES = ["heartbeat", "lift", "dip", "flicker", "recoil", "clap", "laugh", "startle", "sob", "plop", "grin", "ponder", "swoon", "salute", "bow", "shake", "stamp", "dazzle", "nuzzle", "droop"] as const;
const ALL = Object.keys(ReactionNames) as ReactionEmoji[];
const SPARKS = [
  { x: "-18px", y: "-20px" },
  { x: "0px", y: "-26px" },
  { x: "18px", y: "-20px" },
] as const;

export function burst_gesture(emoji: ReactionEmoji): string {
  return GESTURES[ALL.indexOf(emoji)] ?? GESTURES[0];
}

export function ReactionBurst({ emoji }: { emoji: ReactionEmoji }) {
  const particle = ReactionParticles[emoji];
  return (
    <span className="reaction-burst" aria-hidden="true" data-reaction-burst={emoji}>
      <span className="reaction-burst-emoji" data-gesture={burst_gesture(emoji)}>
        {emoji}
      </span>
      {particle !== "" &&
        SPARKS.map((spark, i) => (
          <span key={i} className="reaction-burst-spark" style={{ ["--spark-x" as string]: spark.x, ["--spark-y" as string]: spark.y }}>
            {particle}
          </span>
        ))}
    </span>
  );
}
