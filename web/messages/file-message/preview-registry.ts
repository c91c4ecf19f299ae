// The file messages on screen, for the message menu (every attachment's handle) and the preview
// dialog (the previewable ones, in the order they stand on the page).
import type { FileMessageController } from "./file-message-controller";

export interface PreviewEntry {
  id: string;
  controller: FileMessageController;
  element: () => Element | null;
}

export class FileMessageRegistry {
  readonly #handles = new Map<string, FileMessageController>();
  readonly #previewable = new Map<string, PreviewEntry>();
  readonly #listeners = new Set<() => void>();
  #version = 0;

  /** Every mounted file message, by file id, for the menu. */
  add_handle(id: string, controller: FileMessageController): () => void {
    this.#handles.set(id, controller);
    return () => {
      if (this.#handles.get(id) === controller) this.#handles.delete(id);
    };
  }

  handle(id: string): FileMessageController | null {
    return this.#handles.get(id) ?? null;
  }

  /** A previewable attachment (not a thumbnail, not a voice message). */
  add_previewable(entry: PreviewEntry): () => void {
    this.#previewable.set(entry.id, entry);
    this.#changed();
    return () => {
      if (this.#previewable.get(entry.id) === entry) {
        this.#previewable.delete(entry.id);
        this.#changed();
      }
    };
  }

  /** The previewable attachments in page order. */
  previewables(): PreviewEntry[] {
    const entries = [...this.#previewable.values()];
    return entries.sort((a, b) => {
      const x = a.element();
      const y = b.element();
      if (!x || !y || x === y) return 0;
      return x.compareDocumentPosition(y) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
    });
  }

  get version(): number {
    return this.#version;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  #changed(): void {
    this.#version += 1;
    for (const listener of [...this.#listeners]) listener();
  }
}
