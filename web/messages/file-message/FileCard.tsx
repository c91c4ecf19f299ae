// The card of a file that is not shown as a picture: its kind's icon, the shortened name, size and
// state, and one button (open, pause, resume or retry).
import { File, FileArchive, FileAudio, FileCode, FileImage, FileSpreadsheet, FileText, FileVideo, Presentation, type LucideIcon } from "lucide-react";
import type { FileKind } from "../../files/file-kinds";
import { file_card_view, type CardState, type FileFacts } from "./file-message-rules";

const KIND_ICONS: Record<FileKind, LucideIcon> = {
  document: FileText,
  spreadsheet: FileSpreadsheet,
  presentation: Presentation,
  archive: FileArchive,
  audio: FileAudio,
  video: FileVideo,
  image: FileImage,
  code: FileCode,
  file: File,
};

export interface FileCardProps {
  file: FileFacts & { id: string };
  state: CardState;
  busy?: boolean;
  onOpen: () => void;
  onPause: () => void;
  onResume: () => void;
}

export function FileCard({ file, state, busy = false, onOpen, onPause, onResume }: FileCardProps) {
  const view = file_card_view(file, state);
  const Icon = KIND_ICONS[view.kind];
  const run = view.action === "pause" ? onPause : view.action === "resume" ? onResume : onOpen;
  const shown_error = state.error && state.error !== view.status && !state.expired ? state.error : "";
  return (
    <div className="file-card" data-message-file={file.id || undefined} data-kind={view.kind} data-expired={state.expired ? "" : undefined}>
      <span className="file-card-icon" aria-hidden="true">
        <Icon size={26} />
      </span>
      <span className="file-card-main">
        <span className="file-card-name" title={file.filename}>
          {view.name}
        </span>
        <span className="file-card-detail">{view.detail}</span>
      </span>
      {view.action !== "none" && (
        <button type="button" className="file-card-action" disabled={busy && view.action === "open"} onClick={(e) => (e.stopPropagation(), run())}>
          {view.label}
        </button>
      )}
      {shown_error && (
        <span className="file-card-error" role="alert">
          {shown_error}
        </span>
      )}
    </div>
  );
}
