// A picture or video in a bubble: the blurred preview under the loaded picture, sized by the
// geometry rule, with an overlay for what runs or is missing.
import type { ReactNode } from "react";
import { CircleAlert, Download, Pause, Play, RotateCcw } from "lucide-react";
import { class_names } from "../../ui/class-names";
import { frame_overlay, type FrameState, type PictureGeometry } from "./file-message-rules";
import { ProgressRing } from "./ProgressRing";

export interface ImageFrameProps {
  id: string;
  filename: string;
  geometry: PictureGeometry;
  /** The loaded picture (images) or poster (videos). */
  src: string | null;
  state: FrameState;
  onAction: (action: "resume" | "pause" | "retry" | "load" | "open") => void;
  children?: ReactNode;
}

const ICONS = { expired: CircleAlert, resume: Play, pause: Pause, retry: RotateCcw, download: Download, play: Play } as const;

export function ImageFrame({ id, filename, geometry, src, state, onAction, children }: ImageFrameProps) {
  const overlay = frame_overlay(geometry.kind, filename, state);
  const percent = Math.round(Math.max(0, Math.min(1, state.progress)) * 100);
  const Icon = overlay && overlay.icon !== "none" ? ICONS[overlay.icon] : null;
  return (
    <div
      className={class_names("file-frame", `is-${geometry.kind}`, src && "is-loaded")}
      data-message-file={id}
      style={{ width: `${geometry.width}px`, aspectRatio: String(geometry.aspect) }}
      onClick={src && geometry.kind === "image" ? (e) => (e.stopPropagation(), onAction("open")) : undefined}
    >
      {geometry.preview && <img className="file-frame-preview" src={geometry.preview} alt="" aria-hidden="true" />}
      {src && geometry.kind === "image" && <img className="file-frame-picture" src={src} alt={filename} draggable={false} />}
      {children}
      {overlay && (
        <button
          type="button"
          className={class_names("file-frame-overlay", `is-${overlay.icon}`)}
          aria-label={overlay.label}
          title={overlay.label}
          disabled={overlay.action === "none"}
          onClick={(e) => {
            e.stopPropagation();
            if (overlay.action !== "none") onAction(overlay.action);
          }}
        >
          {state.loading && !state.paused ? <ProgressRing percent={percent} label="下载进度" /> : Icon && <Icon size={22} aria-hidden="true" />}
          <span className="file-frame-label">{overlay.action === "pause" && geometry.kind === "image" ? overlay.note : overlay.label}</span>
          {overlay.note && !(overlay.action === "pause" && geometry.kind === "image") && <span className="file-frame-note">{overlay.note}</span>}
        </button>
      )}
    </div>
  );
}
