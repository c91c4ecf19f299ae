// The state of one attachment on screen and everything the user does with it: load it for
// display, save it elsewhere, copy it, reveal it, pause, resume and cancel its download. The view
// subscribes; the download procedure itself is the downloads' `download_attachment`.
import { has_native_bridge } from "../../bridge/native-bridge";
import { error_text } from "../model/error-text";
import { copy_attachment_file } from "../../files/copy-adapters";
import { is_download_blocked } from "../../files/downloads/block-rule";
import { download_attachment, download_cancelled_text, type DownloadAccount } from "../../files/downloads/download-attachment";
import { FileExpiredError, fetch_file_descriptor, file_expired_text, is_file_expired } from "../../files/downloads/file-descriptor";
import { queue_file_cleanup, run_file_cleanup } from "../../files/downloads/file-cleanup";
import { download_left, drop_download_session, find_download_session, forget_download_left, note_download_left } from "../../files/downloads/session-records";
import { begin_native_download, native_cached_file_exists, run_cached_file_action, save_cached_file_copy } from "../../files/downloads/shell-adapters";
import { drawable_picture } from "../../files/image-header";
import { cache_clear_generation, cache_clear_settled, DATA_CACHE_CLEARING_EVENT, is_cache_clearing } from "../../files/local-cache";
import { memory_file_cache } from "../../files/memory-file-cache";
import { PauseGate } from "../../files/transfers/scheduling";
import type { AttachmentDescriptor } from "../../service/client/message-wire";
import { auto_loads, is_previewable_file, is_voice, media_kind, size_of } from "./file-message-rules";

export const LOAD_FAILED_TEXT = "文件加载失败";
export const OPERATION_RETRY_TEXT = "文件操作失败，请重试";
export const PREPARING_TEXT = "准备文件中";

export interface FileMessageState {
  blob: Blob | null;
  url: string | null;
  /** 0–1. */
  progress: number;
  phase: string;
  error: string;
  loading: boolean;
  /** A user-started operation runs. */
  busy: boolean;
  paused: boolean;
  failed: boolean;
  local: boolean;
  downloaded: boolean;
  expired: boolean;
  /** The block dialog is open. */
  blocked: boolean;
  /** A loaded picture whose header declares no readable size or too many pixels: shown as a card. */
  undrawable: boolean;
}

export interface FileMessageHandle {
  copy(): Promise<void>;
  open(): Promise<void>;
  save(): Promise<void>;
  reveal(): Promise<void>;
  cancel(): void;
  get_state(): { loading: boolean; local: boolean; downloaded: boolean; failed: boolean };
}

export interface FileMessageOptions {
  account: DownloadAccount;
  own: boolean;
  /** A busy token per user-started operation; returns its release. */
  acquire?: () => () => void;
  /** Opens the preview dialog at this attachment. */
  openPreview?: () => void;
  /** Plays a voice message. */
  play?: () => void;
  /** Stops this attachment's playback. */
  stopPlayback?: () => void;
}

const INITIAL: FileMessageState = {
  blob: null,
  url: null,
  progress: 0,
  phase: "",
  error: "",
  loading: false,
  busy: false,
  paused: false,
  failed: false,
  local: false,
  downloaded: false,
  expired: false,
  blocked: false,
  undrawable: false,
};

const is_cancel = (error: unknown) =>
  (error instanceof DOMException || error instanceof Error) && (error.name === "AbortError" || error.message === download_cancelled_text);

export class FileMessageController implements FileMessageHandle {
  #state: FileMessageState = INITIAL;
  readonly #listeners = new Set<() => void>();
  #gate = new PauseGate();
  #abort: AbortController | null = null;
  #running: Promise<unknown> | null = null;
  /** The running download is for display (not a save). */
  #display = false;
  #mounted = false;
  #generation = cache_clear_generation();
  #shown = 0;

  constructor(
    readonly file: AttachmentDescriptor,
    public options: FileMessageOptions,
  ) {}

  get state(): FileMessageState {
    return this.#state;
  }

  get size(): number {
    return size_of(this.file);
  }

  get previewable(): boolean {
    return is_previewable_file(this.file);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  get_state = () => ({ loading: this.#state.loading, local: this.#state.local, downloaded: this.#state.downloaded, failed: this.#state.failed });

  #set(patch: Partial<FileMessageState>): void {
    if (!this.#mounted) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of [...this.#listeners]) listener();
  }

  /** Holds the blob; a picture gets its address only once its header allows drawing it. */
  #set_blob(blob: Blob | null): Promise<void> {
    if (this.#state.url) URL.revokeObjectURL(this.#state.url);
    const turn = ++this.#shown;
    const picture = blob !== null && media_kind(this.file) === "image";
    this.#set({ blob, url: blob && !picture ? URL.createObjectURL(blob) : null, undrawable: false });
    if (!picture) return Promise.resolve();
    return drawable_picture(blob)
      .catch(() => false)
      .then((drawable) => {
        if (turn !== this.#shown || !this.#mounted) return;
        this.#set(drawable ? { url: URL.createObjectURL(blob) } : { undrawable: true });
      });
  }

  get #auth() {
    return { userId: this.options.account.userId, sessionId: this.options.account.sessionId };
  }

  /** Takes what is known already: the blob in memory, an unfinished download, the local copy. */
  mount(): () => void {
    this.#mounted = true;
    const { userId, sessionId } = this.options.account;
    const expired = is_file_expired(this.#auth, this.file.id);
    this.#set({ expired, error: expired ? file_expired_text : "" });
    if (expired) return () => this.#unmount();
    if (this.previewable && !is_cache_clearing()) {
      const held = memory_file_cache.get(memory_file_cache.capture(sessionId), this.file.id);
      if (held) {
        void this.#set_blob(held);
        this.#set({ progress: 1 });
      }
    }
    const record = find_download_session(this.file.id, this.size);
    if (record && !this.#state.blob) {
      // A download stopped by leaving the conversation waits where it was; one a reload cut off failed.
      const progress = this.size > 0 ? record.transferred / this.size : 0;
      this.#set(download_left(this.file.id) ? { paused: true, progress } : { failed: true, progress });
    }
    if (has_native_bridge()) {
      const generation = this.#generation;
      void native_cached_file_exists(userId, this.file.id).then(
        (local) => {
          if (generation === cache_clear_generation() && !this.#state.expired) this.#set({ local });
        },
        () => undefined,
      );
    }
    const on_clearing = () => {
      // A picture on screen, or loading for it, is drawn again once the clear is over.
      const shown = auto_loads(this.file) && (this.#state.blob !== null || this.#display);
      this.#generation = cache_clear_generation();
      // Its result would be dropped: stop it now (its checkpoints are kept).
      if (this.#display) this.#abort?.abort();
      void this.#set_blob(null);
      this.#set({ local: false, downloaded: false, progress: 0 });
      if (shown) void this.#load_after_clear();
    };
    window.addEventListener(DATA_CACHE_CLEARING_EVENT, on_clearing);
    return () => {
      window.removeEventListener(DATA_CACHE_CLEARING_EVENT, on_clearing);
      this.#unmount();
    };
  }

  async #load_after_clear(): Promise<void> {
    await cache_clear_settled();
    await this.#running?.catch(() => undefined);
    if (!this.#mounted || this.#state.blob || this.#state.expired || this.#state.failed) return;
    await this.load(true).catch(() => undefined);
  }

  #unmount(): void {
    // Leaving mid-download is no failure: on return the download goes on from its checkpoints.
    if (this.#state.loading) note_download_left(this.file.id);
    this.#abort?.abort();
    this.#gate.resume();
    if (this.#state.url) URL.revokeObjectURL(this.#state.url);
    this.#state = { ...this.#state, url: null, blob: null };
    this.#shown += 1;
    this.#mounted = false;
  }

  /** A 404 or 410: the file is gone for this account session, for good. */
  #expire(newly: boolean): void {
    this.options.stopPlayback?.();
    this.#abort?.abort();
    const { userId } = this.options.account;
    memory_file_cache.remove(this.file.id, userId);
    if (newly) {
      queue_file_cleanup(userId, [this.file.id]);
      void run_file_cleanup(userId).catch(() => undefined);
    }
    void this.#set_blob(null);
    this.#set({ expired: true, error: file_expired_text, loading: false, failed: false, paused: false, phase: "", progress: 0 });
  }

  #fail(error: unknown, fallback: string, newly_expired: boolean): void {
    if (error instanceof FileExpiredError) {
      this.#expire(newly_expired);
      return;
    }
    if (is_cancel(error)) {
      this.#set({ loading: false, failed: false, paused: false, error: "", phase: "" });
      return;
    }
    this.#set({ error: error_text(error, fallback) });
  }

  /** Runs a user-started operation with a busy token and the preparing phase. */
  async #operation(body: () => Promise<void>, fallback = OPERATION_RETRY_TEXT): Promise<void> {
    if (this.#state.expired) return;
    const release = this.options.acquire?.() ?? (() => {});
    const newly = !is_file_expired(this.#auth, this.file.id);
    this.#set({ busy: true, phase: PREPARING_TEXT, error: "" });
    try {
      await body();
    } catch (error) {
      this.#fail(error, fallback, newly);
      throw error;
    } finally {
      release();
      this.#set({ busy: false, phase: this.#state.loading ? this.#state.phase : "" });
    }
  }

  #blocked(): boolean {
    if (!is_download_blocked(this.options.account.userId, this.file)) return false;
    this.#set({ blocked: true });
    return true;
  }

  close_blocked = (): void => this.#set({ blocked: false });

  /** Downloads for display (no writer); joins a running one. */
  load = (background = false): Promise<Blob> => {
    if (this.#state.blob) return Promise.resolve(this.#state.blob);
    if (this.#running) return this.#running.then(() => this.load(background));
    const newly = !is_file_expired(this.#auth, this.file.id);
    const abort = (this.#abort = new AbortController());
    this.#gate.resume();
    this.#gate = new PauseGate();
    forget_download_left(this.file.id);
    const generation = this.#generation;
    this.#display = true;
    this.#set({ loading: true, failed: false, paused: false, error: "", progress: 0, phase: PREPARING_TEXT });
    const run = download_attachment({
      account: this.options.account,
      fileId: this.file.id,
      size: this.size,
      background,
      gate: this.#gate,
      signal: abort.signal,
      on_progress: (fraction) => this.#set({ progress: fraction }),
      on_phase: (phase) => this.#set({ phase }),
    });
    this.#running = run;
    return run
      .then(async (outcome) => {
        // Dropped by a cache clear: no failure; a picture on screen loads again after it.
        if (generation !== this.#generation || !outcome.blob) throw new DOMException(download_cancelled_text, "AbortError");
        await this.#set_blob(outcome.blob);
        this.#set({ loading: false, paused: false, phase: "", progress: 1, downloaded: true, local: this.#state.local || outcome.local });
        return outcome.blob;
      })
      .catch((error: unknown) => {
        if (error instanceof FileExpiredError) this.#expire(newly);
        else if ((is_cancel(error) && abort.signal.aborted) || generation !== this.#generation) this.#set({ loading: false, paused: false, failed: false, error: "", phase: "" });
        else this.#set({ loading: false, paused: false, failed: true, phase: "", error: error_text(error, LOAD_FAILED_TEXT) });
        throw error;
      })
      .finally(() => {
        if (this.#running === run) {
          this.#running = null;
          this.#display = false;
        }
        if (this.#abort === abort) this.#abort = null;
      });
  };

  /** The file as a blob, downloading it when needed (the copy and voice readers). */
  read_blob = (): Promise<Blob> => {
    if (this.#state.expired) return Promise.reject(new FileExpiredError());
    return this.load(false);
  };

  pause = (): void => {
    if (!this.#state.loading) return;
    this.#gate.pause();
    this.#set({ paused: true });
  };

  /** Resumes a paused download; a failed, stopped or never-started one runs again (save for other files). */
  resume = async (): Promise<void> => {
    if (this.#state.paused && this.#state.loading) {
      this.#gate.resume();
      this.#set({ paused: false });
      return;
    }
    if (media_kind(this.file) !== null && this.previewable) {
      await this.#operation(async () => void (await this.load(false)), LOAD_FAILED_TEXT).catch(() => undefined);
    } else await this.save().catch(() => undefined);
  };

  cancel = (): void => {
    this.options.stopPlayback?.();
    const running = this.#running;
    this.#abort?.abort();
    this.#gate.resume();
    this.#set({ error: "", failed: false, paused: false, ...(running ? {} : { progress: 0 }) });
    // A cancelled download is not offered for resuming: its record goes once the run stopped writing it.
    const drop = () => drop_download_session(this.file.id);
    if (running) void running.then(drop, drop);
    else drop();
  };

  open = async (): Promise<void> => {
    if (this.#state.expired) return;
    if (is_voice(this.file)) {
      this.options.play?.();
      return;
    }
    if (!this.previewable || this.#state.undrawable) return this.save();
    if (this.#state.blob) {
      this.options.openPreview?.();
      // The access check runs behind the open dialog.
      void fetch_file_descriptor(this.#auth, this.file.id).catch((error: unknown) => {
        if (error instanceof FileExpiredError) this.#expire(true);
        else this.#set({ error: "文件访问检查失败" });
      });
      return;
    }
    await this.#operation(async () => {
      await this.load(false);
      // A picture that may not be drawn stays a card.
      if (!this.#state.undrawable) this.options.openPreview?.();
    }, LOAD_FAILED_TEXT);
  };

  save = async (): Promise<void> => {
    if (this.#blocked()) return;
    await this.#operation(async () => {
      const { userId } = this.options.account;
      if (this.#running) await this.#running.catch(() => undefined);
      const descriptor = await fetch_file_descriptor(this.#auth, this.file.id);
      const target = { id: this.file.id, filename: this.file.filename, size: this.size, blake3: descriptor.blake3 };
      const copied = await save_cached_file_copy(userId, target);
      if (copied === true) {
        this.#set({ local: true, downloaded: true });
        return;
      }
      if (copied === false) return;
      this.#set({ local: false });
      const stream = await begin_native_download(userId, target, true);
      if (!stream) return;
      // A file at hand is written from memory, otherwise downloaded into the stream: either way
      // with progress, pause, cancel and a status record.
      const held = this.#state.blob ?? memory_file_cache.get(memory_file_cache.capture(this.options.account.sessionId), this.file.id) ?? undefined;
      const abort = (this.#abort = new AbortController());
      this.#gate.resume();
      this.#gate = new PauseGate();
      forget_download_left(this.file.id);
      this.#set({ loading: true, failed: false, paused: false, progress: 0 });
      const run = download_attachment({
        account: this.options.account,
        fileId: this.file.id,
        size: this.size,
        descriptor,
        writer: stream,
        held,
        gate: this.#gate,
        signal: abort.signal,
        on_progress: (fraction) => this.#set({ progress: fraction }),
        on_phase: (phase: string) => this.#set({ phase }),
      });
      this.#running = run;
      try {
        await run;
      } catch (error) {
        this.#set({ loading: false, paused: false, failed: !held && !is_cancel(error) && !(error instanceof FileExpiredError) });
        throw error;
      } finally {
        if (this.#running === run) this.#running = null;
        if (this.#abort === abort) this.#abort = null;
      }
      this.#set({ loading: false, paused: false, progress: 1, local: true, downloaded: true });
    });
  };

  copy = async (): Promise<void> => {
    if (this.#blocked()) return;
    await this.#operation(() => copy_attachment_file(this.file, this.read_blob), "复制失败，请重试");
  };

  reveal = async (): Promise<void> => {
    await this.#operation(async () => {
      const { userId } = this.options.account;
      await fetch_file_descriptor(this.#auth, this.file.id);
      try {
        await run_cached_file_action("reveal", userId, this.file.id);
      } catch (error) {
        const local = await native_cached_file_exists(userId, this.file.id).catch(() => false);
        this.#set({ local });
        throw error;
      }
    });
  };
}
