// The shell's clipboard and dropped files as the composer's intake reads them.
import { invoke } from "../../bridge/native-bridge";
import type { IntakeFile, ShellClipboard } from "./draft-intake";

/** A registered file as the shell describes it ("" handle and an error when refused). */
export interface HandleRecord {
  handle: string;
  name: string;
  size: number;
  modified: number;
  error: string | null;
}

export interface HandleFile extends IntakeFile {
  handle: string;
  size: number;
}

const MEDIA_TYPES: Record<string, string> = {
  png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp", bmp: "image/bmp", heic: "image/heic",
  mp3: "audio/mpeg", m4a: "audio/mp4", wav: "audio/wav", ogg: "audio/ogg", flac: "audio/flac", aac: "audio/aac",
  mp4: "video/mp4", mov: "video/quicktime", webm: "video/webm", mkv: "video/x-matroska", avi: "video/x-msvideo",
  pdf: "application/pdf", txt: "text/plain",
};

/** The MIME type a file name suggests; "" when unknown. */
export function type_from_name(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : (MEDIA_TYPES[name.slice(dot + 1).toLowerCase()] ?? "");
}

function handle_files(value: unknown): HandleFile[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is HandleRecord => typeof r === "object" && r !== null && typeof (r as HandleRecord).name === "string")
    .map((r) => {
      const handle = typeof r.handle === "string" ? r.handle : "";
      return {
        name: r.name,
        type: type_from_name(r.name),
        handle,
        size: typeof r.size === "number" ? r.size : 0,
        error: typeof r.error === "string" ? r.error : null,
        release: handle ? () => void invoke("release_attachment", { handle }).catch(() => {}) : undefined,
      };
    });
}

export const shell_clipboard: ShellClipboard = {
  files: async () => handle_files(await invoke("clipboard_files")),
  image: async () => {
    const bytes = await invoke<ArrayBuffer | null>("clipboard_image");
    return bytes ? new Uint8Array(bytes) : new Uint8Array();
  },
  text: async () => {
    const text = await invoke<unknown>("clipboard_text");
    return typeof text === "string" ? text : "";
  },
};

/** Registers the paths a drop delivered; each comes back as a handle or with its error. */
export async function dropped_files(paths: readonly string[]): Promise<HandleFile[]> {
  return handle_files(await invoke("dropped_files", { paths }));
}
