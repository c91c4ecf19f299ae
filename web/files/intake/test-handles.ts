// A fake shell holding a table of attachment handles: answers `read_attachment_range` within the
// shell's 5 MiB limit, counts reads and releases, and can hold a handle's reads until let go.
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { NativeFileSource, type AttachmentHandleInfo } from "./sources";

export interface HandleTable {
  shell: FakeShell;
  reads: { handle: string; start: number; end: number }[];
  released: string[];
  /** Registers bytes as a handle and gives its source. */
  source(name: string, bytes: Uint8Array, over?: Partial<AttachmentHandleInfo>): NativeFileSource;
  /** Holds the reads of a handle until the returned function is called. */
  hold(handle: string): () => void;
  /** Makes the next read of a handle fail with the shell's text. */
  fail_next(handle: string, text: string): void;
}

export function install_handle_table(): HandleTable {
  const shell = install_fake_shell();
  const files = new Map<string, Uint8Array>();
  const held = new Map<string, Promise<void>>();
  const failing = new Map<string, string>();
  const table: HandleTable = {
    shell,
    reads: [],
    released: [],
    source(name, bytes, over = {}) {
      const handle = String(files.size + 1);
      files.set(handle, bytes);
      return new NativeFileSource({ handle, name, size: bytes.byteLength, modified: 1_700_000_000_000, error: null, ...over });
    },
    hold(handle) {
      let release!: () => void;
      held.set(handle, new Promise<void>((r) => (release = r)));
      return () => {
        held.delete(handle);
        release();
      };
    },
    fail_next(handle, text) {
      failing.set(handle, text);
    },
  };
  shell.handle("read_attachment_range", async ({ args }) => {
    const { handle, start, end } = args as { handle: string; start: number; end: number };
    await held.get(handle);
    table.reads.push({ handle, start, end });
    const failure = failing.get(handle);
    if (failure) {
      failing.delete(handle);
      throw failure;
    }
    const bytes = files.get(handle);
    if (!bytes) throw "附件句柄无效或已释放";
    // The shell's own check and text.
    if (end < start || end > bytes.byteLength || end - start > CHUNK_SIZE) throw "文件读取范围无效";
    return bytes.subarray(start, end);
  });
  shell.handle("release_attachment", ({ args }) => {
    table.released.push((args as { handle: string }).handle);
    return null;
  });
  return table;
}

/** A PNG header declaring width × height, with no picture behind it. */
export function png_header(width: number, height: number): Uint8Array {
  const out = new Uint8Array(8 + 25 + 1000);
  out.set([137, 80, 78, 71, 13, 10, 26, 10]);
  const view = new DataView(out.buffer);
  view.setUint32(8, 13);
  out.set([73, 72, 68, 82], 12);
  view.setUint32(16, width);
  view.setUint32(20, height);
  out.set([8, 6, 0, 0, 0], 24);
  return out;
}
