// One kind of source for every file entering a draft: a page File, or a NativeFileSource over a
// handle the shell registered for a dropped or pasted path. Both are read through `slice`.
import { invoke } from "../../bridge/native-bridge";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { mime_from_name } from "./mime";

/** What the intake reads of a file; a page File is one as it stands. */
export interface FileSource {
  readonly name: string;
  readonly size: number;
  /** MIME type; "" when the page knows none. */
  readonly type: string;
  readonly lastModified?: number;
  slice(start?: number, end?: number): { arrayBuffer(): Promise<ArrayBuffer> };
  /** Gives back what the source holds (a shell handle); absent for page files. */
  release?: () => void;
  /** Set when the shell refused the file. */
  readonly error?: string | null;
}

/** A registered file as the shell describes it ("" handle and an error when refused). */
export interface AttachmentHandleInfo {
  handle: string;
  name: string;
  size: number;
  modified: number;
  error: string | null;
}

const to_bytes = (value: unknown): Uint8Array => {
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return new Uint8Array();
};

/** Clamps a slice bound the way Blob.slice does (negative counts from the end). */
function bound(value: number | undefined, size: number, fallback: number): number {
  if (value === undefined || Number.isNaN(value)) return fallback;
  const whole = Math.trunc(value);
  return whole < 0 ? Math.max(size + whole, 0) : Math.min(whole, size);
}

export const READ_CHANGED = "原文件内容已变化，请重新选择原文件";

/** A file behind a shell handle, read in ranges of at most CHUNK_SIZE bytes per call. */
export class NativeFileSource implements FileSource {
  readonly handle: string;
  readonly name: string;
  readonly size: number;
  readonly type: string;
  readonly lastModified: number;
  readonly error?: string;
  #released = false;

  constructor(info: AttachmentHandleInfo) {
    this.handle = info.handle;
    this.name = info.name;
    this.size = Number.isSafeInteger(info.size) && info.size >= 0 ? info.size : 0;
    this.lastModified = Number.isFinite(info.modified) ? info.modified : 0;
    this.type = mime_from_name(info.name);
    if (typeof info.error === "string" && info.error !== "") this.error = info.error;
  }

  slice(start?: number, end?: number): { arrayBuffer(): Promise<ArrayBuffer> } {
    const from = bound(start, this.size, 0);
    const to = Math.max(from, bound(end, this.size, this.size));
    return { arrayBuffer: () => this.#read(from, to) };
  }

  async arrayBuffer(): Promise<ArrayBuffer> {
    return this.#read(0, this.size);
  }

  release(): void {
    if (this.#released || this.handle === "") return;
    this.#released = true;
    void invoke("release_attachment", { handle: this.handle }).catch(() => {});
  }

  async #read(start: number, end: number): Promise<ArrayBuffer> {
    const out = new Uint8Array(end - start);
    for (let at = start; at < end; ) {
      const stop = Math.min(end, at + CHUNK_SIZE);
      const bytes = to_bytes(await invoke("read_attachment_range", { handle: this.handle, start: at, end: stop }));
      // A shorter reply means the file shrank since it was registered.
      if (bytes.byteLength !== stop - at) throw new Error(READ_CHANGED);
      out.set(bytes, at - start);
      at = stop;
    }
    return out.buffer;
  }
}

export const is_native_source = (source: unknown): source is NativeFileSource => source instanceof NativeFileSource;

function native_sources(value: unknown): NativeFileSource[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is AttachmentHandleInfo => typeof r === "object" && r !== null && typeof (r as AttachmentHandleInfo).name === "string")
    .map(
      (r) =>
        new NativeFileSource({
          handle: typeof r.handle === "string" ? r.handle : "",
          name: r.name,
          size: typeof r.size === "number" ? r.size : 0,
          modified: typeof r.modified === "number" ? r.modified : 0,
          error: typeof r.error === "string" ? r.error : null,
        }),
    );
}

/** Registers the paths a drop delivered; each comes back as a source or with its error. */
export async function dropped_file_sources(paths: readonly string[]): Promise<NativeFileSource[]> {
  return native_sources(await invoke("dropped_files", { paths }));
}

/** The files on the clipboard, registered as handles. */
export async function clipboard_file_sources(): Promise<NativeFileSource[]> {
  return native_sources(await invoke("clipboard_files"));
}

export const SCREENSHOT_NAME = "截图.png";

/** The clipboard's image as the PNG file "截图.png"; none when the clipboard holds no image. */
export async function clipboard_image_file(): Promise<File | null> {
  const bytes = to_bytes(await invoke("clipboard_image"));
  if (bytes.byteLength === 0) return null;
  return new File([bytes as Uint8Array<ArrayBuffer>], SCREENSHOT_NAME, { type: "image/png" });
}

/** The clipboard's text; "" when none. */
export async function clipboard_text_value(): Promise<string> {
  const text = await invoke<unknown>("clipboard_text");
  return typeof text === "string" ? text : "";
}
