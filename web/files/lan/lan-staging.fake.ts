// The staging directory in memory, for tests: entries exist from their creation, committed on
// close; writes can be held back to show a slow disk.
import type { LanStagedWriter, LanStaging } from "./lan-ports";

export class MemoryStaging implements LanStaging {
  readonly files = new Map<string, Uint8Array>();
  private readonly open = new Map<string, Uint8Array[]>();
  quota = 10 * 1024 * 1024 * 1024;
  usage = 0;
  /** When set, each write waits for it. */
  hold: (() => Promise<void>) | null = null;

  async create(name: string): Promise<LanStagedWriter> {
    const parts: Uint8Array[] = [];
    this.open.set(name, parts);
    return {
      write: async (bytes) => {
        await this.hold?.();
        if (this.open.get(name) !== parts) throw new DOMException("entry removed", "NotFoundError");
        parts.push(bytes.slice());
      },
      close: async () => {
        const total = parts.reduce((n, p) => n + p.byteLength, 0);
        const whole = new Uint8Array(total);
        let at = 0;
        for (const part of parts) {
          whole.set(part, at);
          at += part.byteLength;
        }
        this.open.delete(name);
        this.files.set(name, whole);
      },
      abort: async () => {
        if (this.open.get(name) === parts) this.open.delete(name);
      },
    };
  }

  async file(name: string): Promise<Blob> {
    const bytes = this.files.get(name);
    if (!bytes) throw new DOMException("no such entry", "NotFoundError");
    return new Blob([bytes as Uint8Array<ArrayBuffer>]);
  }

  async remove(name: string): Promise<void> {
    this.files.delete(name);
    this.open.delete(name);
  }

  async list(): Promise<string[]> {
    return [...new Set([...this.files.keys(), ...this.open.keys()])];
  }

  async estimate(): Promise<{ quota: number; usage: number }> {
    return { quota: this.quota, usage: this.usage };
  }
}
