// The staging directory `quorvin-lan` in the origin-private file system: received files are
// written there through a writable stream, in batches, and saved from there by the user.
import { batched_writer } from "./batched-writer";
import type { LanStaging } from "./lan-ports";
import { LAN_STAGING_DIRECTORY, TEXT } from "./lan-rules";

interface Writable {
  write(data: Uint8Array): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

interface FileHandle {
  getFile(): Promise<File>;
  createWritable?(): Promise<Writable>;
}

interface DirectoryHandle {
  getDirectoryHandle(name: string, options?: { create?: boolean }): Promise<DirectoryHandle>;
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandle>;
  removeEntry(name: string): Promise<void>;
  keys(): AsyncIterable<string>;
}

function storage_manager(): (StorageManager & { getDirectory?: () => Promise<unknown> }) | null {
  return typeof navigator === "undefined" || !navigator.storage ? null : navigator.storage;
}

/** Whether the page can stage files: an origin-private file system with writable streams. */
export function staging_supported(): boolean {
  const storage = storage_manager();
  const handle = (globalThis as { FileSystemFileHandle?: { prototype: object } }).FileSystemFileHandle;
  return typeof storage?.getDirectory === "function" && handle !== undefined && "createWritable" in handle.prototype;
}

export function opfs_staging(): LanStaging | null {
  const storage = storage_manager();
  if (!storage || !staging_supported()) return null;
  const directory = async () => {
    const root = (await storage.getDirectory!()) as unknown as DirectoryHandle;
    return root.getDirectoryHandle(LAN_STAGING_DIRECTORY, { create: true });
  };
  return {
    async create(name) {
      const handle = await (await directory()).getFileHandle(name, { create: true });
      if (!handle.createWritable) throw new Error(TEXT.noStorage);
      const stream = await handle.createWritable();
      return batched_writer({ write: (bytes) => stream.write(bytes), close: () => stream.close(), abort: () => stream.abort() });
    },
    async file(name) {
      return (await (await directory()).getFileHandle(name)).getFile();
    },
    async remove(name) {
      await (await directory()).removeEntry(name);
    },
    async list() {
      const names: string[] = [];
      for await (const name of (await directory()).keys()) names.push(name);
      return names;
    },
    async estimate() {
      if (typeof storage.estimate !== "function") return null;
      const { quota, usage } = await storage.estimate();
      return typeof quota === "number" && typeof usage === "number" ? { quota, usage } : null;
    },
  };
}
