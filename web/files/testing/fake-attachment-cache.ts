// The shell's attachment cache in memory, on a FakeShell: the download and cached-file commands
// with the shell's limits and texts (6 downloads, one per file, exact 5 MiB writes, the name
// rule, tombstones, the 1 GiB limit, 4 MiB reads).
import type { FakeShell } from "../../bridge/native-bridge.fake";
import { incremental_blake3 } from "../../service/keys/incremental-blake3";
import { to_base64url } from "../../service/client/base64url";
import { download_expired_text } from "../downloads/shell-adapters";

const CHUNK = 5 * 1024 * 1024;
const MAX_SIZE = 1024 * 1024 * 1024;
const MAX_READ = 4 * 1024 * 1024;
const MAX_DOWNLOADS = 6;
const encoder = new TextEncoder();

interface Task {
  user: string;
  file: string;
  filename: string;
  size: number;
  pieces: Uint8Array[];
  written: number;
  saveAs: boolean;
  /** Marked paused by the page. */
  paused: boolean;
}

/** The shell's rule for a name it writes (files/file_names.cpp). */
export function shell_file_name_ok(name: string): boolean {
  if (name === "" || encoder.encode(name).length > 255) return false;
  for (const ch of name) {
    const cp = ch.codePointAt(0)!;
    if (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp === 0x061c || cp === 0x200e || cp === 0x200f || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069)) return false;
    if ('<>:"/\\|?*'.includes(ch)) return false;
  }
  if (name.endsWith(" ") || name.endsWith(".") || name === "." || name === "..") return false;
  return !/^(?:CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/i.test(name.split(".", 1)[0]!);
}

export class FakeAttachmentCache {
  /** "user\nfile" -> the finished file. */
  readonly files = new Map<string, { filename: string; bytes: Uint8Array }>();
  readonly tombstones = new Set<string>();
  readonly tasks = new Map<string, Task>();
  /** Every write's length, in order. */
  readonly writes: number[] = [];
  readonly calls: string[] = [];
  /** The answer of the next save dialogs: a path (saved) or null (cancelled). */
  save_dialog: (string | null)[] = [];
  private next_token = 0;
  private readonly expired = new Set<string>();

  /** Drops a task as the shell does one idle for long: its token then answers the expiry text. */
  expire(token: string): void {
    this.tasks.delete(token);
    this.expired.add(token);
  }

  constructor(readonly shell: FakeShell) {
    const on = (command: string, body: (args: Record<string, unknown>, bytes: Uint8Array | null, headers: Headers) => unknown) =>
      shell.handle(command, ({ args, bytes, headers }) => {
        this.calls.push(command);
        return body((args ?? {}) as Record<string, unknown>, bytes, headers);
      });
    const key = (a: Record<string, unknown>) => `${a.userId}\n${a.fileId}`;
    on("begin_download_file", (a) => {
      const size = a.size as number;
      if (size > MAX_SIZE) throw "文件大小超过 1GB 上限";
      if (!shell_file_name_ok(a.filename as string)) throw "文件名无效，无法复制此文件";
      if (this.tombstones.has(key(a))) throw "文件已删除";
      const busy = this.tasks.size >= MAX_DOWNLOADS || [...this.tasks.values()].some((t) => `${t.user}\n${t.file}` === key(a));
      if (busy) throw "下载任务繁忙，请稍后重试";
      if (a.saveAs === true && (this.save_dialog.shift() ?? "/home/user/下载/x") === null) return null;
      const token = `t${++this.next_token}`;
      this.tasks.set(token, { user: a.userId as string, file: a.fileId as string, filename: a.filename as string, size, pieces: [], written: 0, saveAs: a.saveAs === true, paused: false });
      return token;
    });
    on("write_download_file", (a, bytes, headers) => {
      const token = headers.get("x-quorvin-download") ?? "";
      const task = this.tasks.get(token);
      if (!task) throw this.expired.has(token) ? download_expired_text : "下载任务不存在";
      if (!bytes && Object.keys(a).length === 1 && typeof a.paused === "boolean") {
        task.paused = a.paused;
        return null;
      }
      if (!bytes) throw "文件数据无效";
      task.paused = false;
      this.writes.push(bytes.length);
      const due = Math.min(task.size - task.written, CHUNK);
      if (bytes.length === 0 || bytes.length !== due) throw "文件分块大小异常";
      task.pieces.push(new Uint8Array(bytes));
      task.written += bytes.length;
      return null;
    });
    on("finish_download_file", (a) => {
      const task = this.tasks.get(a.token as string);
      this.tasks.delete(a.token as string);
      if (!task) throw this.expired.has(a.token as string) ? download_expired_text : "下载任务不存在";
      if (task.written !== task.size) throw "下载文件大小异常";
      const bytes = new Uint8Array(task.size);
      let at = 0;
      for (const piece of task.pieces) {
        bytes.set(piece, at);
        at += piece.length;
      }
      this.files.set(`${task.user}\n${task.file}`, { filename: task.filename, bytes });
      return null;
    });
    on("abort_download_file", (a) => {
      this.tasks.delete(a.token as string);
      return null;
    });
    on("cached_file_exists", (a) => this.files.has(key(a)));
    on("read_downloaded_file", (a) => {
      const file = this.files.get(key(a));
      if (this.tombstones.has(key(a))) throw "文件已删除";
      if (!file) throw "无法读取本地文件，请重新下载";
      const [start, end, expected] = [a.start as number, a.end as number, a.expectedSize as number];
      if (end > file.bytes.length || start > end || file.bytes.length !== expected || end - start > MAX_READ) throw "文件读取范围无效";
      return file.bytes.slice(start, end);
    });
    on("save_downloaded_file", (a) => {
      const file = this.files.get(key(a));
      if (!file || file.bytes.length !== a.expectedSize) return null;
      if (to_base64url(incremental_blake3().update(file.bytes).digest()) !== a.expectedDigest) return null;
      return (this.save_dialog.shift() ?? "/home/user/下载/x") !== null;
    });
    on("reveal_downloaded_file", (a) => {
      if (!this.files.has(key(a))) throw "无法读取本地文件，请重新下载";
      return null;
    });
    on("delete_downloaded_file", (a) => {
      this.files.delete(key(a));
      this.tombstones.add(key(a));
      return null;
    });
    on("attachment_cache_size", () => [...this.files.values()].reduce((n, f) => n + f.bytes.length, 0));
    on("clear_attachment_cache", () => {
      this.files.clear();
      return null;
    });
  }

  file(user: string, file: string): Uint8Array | null {
    return this.files.get(`${user}\n${file}`)?.bytes ?? null;
  }
}
