// A draft attachment before it is sent: an image in the viewer, an audio or video player, the
// start of a text file, or the file's panel (name, size and why it is not shown).
import { useEffect, useState } from "react";
import { File as FileIcon, Loader2 } from "lucide-react";
import { use_busy_token } from "../../files/use-busy-token";
import { CHUNK_SIZE } from "../../files/transfers/chunk-layout";
import type { FileSource } from "../../files/intake/sources";
import { Modal, Notice } from "../../ui";
import { ImageViewer } from "../image-viewer/ImageViewer";
import { error_text } from "../model/error-text";
import { format_file_size } from "../../files/file-size";
import { MEDIA_FAILED, PREVIEW_READ_FAILED, PREVIEW_READING, preview_kind, preview_plan, TEXT_TRUNCATED } from "./draft-preview-rules";

export interface DraftAttachmentPreviewProps {
  source: FileSource;
  onClose: () => void;
}

async function read_bytes(source: FileSource, end: number): Promise<Uint8Array[]> {
  const parts: Uint8Array[] = [];
  for (let at = 0; at < end; at += CHUNK_SIZE) parts.push(new Uint8Array(await source.slice(at, Math.min(end, at + CHUNK_SIZE)).arrayBuffer()));
  return parts;
}

type Loaded = { text: string } | { url: string } | { error: string } | null;

export function DraftAttachmentPreview({ source, onClose }: DraftAttachmentPreviewProps) {
  const kind = preview_kind(source.name, source.type);
  const plan = preview_plan(kind, source.size);
  const [loaded, set_loaded] = useState<Loaded>(null);
  const [media_failed, set_media_failed] = useState(false);
  const acquire = use_busy_token();

  useEffect(() => {
    if (plan.mode === "panel") return;
    let gone = false;
    let url: string | null = null;
    const release = acquire();
    const end = plan.mode === "text" ? plan.bytes : source.size;
    read_bytes(source, end)
      .then((parts) => {
        if (gone) return;
        if (plan.mode === "text") {
          const decoder = new TextDecoder("utf-8");
          // A character cut at the 1 MiB boundary is left out rather than shown as a replacement.
          const text = parts.map((p, i) => decoder.decode(p, { stream: i < parts.length - 1 || plan.truncated })).join("");
          set_loaded({ text });
        } else {
          url = URL.createObjectURL(new Blob(parts as BlobPart[], { type: source.type }));
          set_loaded({ url });
        }
      })
      .catch((error) => !gone && set_loaded({ error: error_text(error, PREVIEW_READ_FAILED) }))
      .finally(release);
    return () => {
      gone = true;
      release();
      if (url) URL.revokeObjectURL(url);
    };
    // One read per opened preview.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [source]);

  let body;
  if (plan.mode === "panel") {
    body = (
      <div className="draft-preview-file">
        <FileIcon size={40} aria-hidden="true" />
        <strong className="draft-preview-name">{source.name}</strong>
        <span className="draft-preview-size">{format_file_size(source.size)}</span>
        <p>{plan.text}</p>
      </div>
    );
  } else if (loaded === null) {
    body = (
      <p className="draft-preview-reading">
        <Loader2 size={16} aria-hidden="true" />
        {PREVIEW_READING}
      </p>
    );
  } else if ("error" in loaded) {
    body = <Notice tone="danger">{loaded.error}</Notice>;
  } else if ("text" in loaded) {
    body = (
      <>
        {plan.mode === "text" && plan.truncated && <p className="draft-preview-truncated">{TEXT_TRUNCATED}</p>}
        <pre className="draft-preview-text">{loaded.text}</pre>
      </>
    );
  } else if (media_failed && plan.mode === "media") {
    body = <Notice tone="danger">{MEDIA_FAILED[plan.kind]}</Notice>;
  } else if (plan.mode === "media" && plan.kind === "image") {
    body = <ImageViewer src={loaded.url} alt={source.name} onError={() => set_media_failed(true)} />;
  } else if (plan.mode === "media" && plan.kind === "audio") {
    body = <audio className="draft-preview-audio" controls src={loaded.url} onError={() => set_media_failed(true)} />;
  } else {
    body = <video className="draft-preview-video" controls src={loaded.url} onError={() => set_media_failed(true)} />;
  }

  return (
    <Modal title={source.name} onClose={onClose} closeOnBackdrop size="wide" className="draft-preview" busy={false}>
      <div className="draft-preview-body" data-kind={kind}>
        {body}
      </div>
    </Modal>
  );
}
