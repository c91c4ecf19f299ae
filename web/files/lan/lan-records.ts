// The records of the direct transfers the panel shows, one per transfer id, published as a list:
// a change of status at once, progress alone at most every PROGRESS_PUBLISH_MS.
import type { LanTransfer } from "../lan-transfers";
import type { LanTimers } from "./lan-ports";

/** How often progress alone is published: a render per 64 KiB piece would slow the transfer. */
export const PROGRESS_PUBLISH_MS = 100;

export class LanRecords {
  private readonly records = new Map<string, LanTransfer>();
  private publish_timer: unknown = null;

  constructor(
    private readonly timers: LanTimers,
    private readonly publish_list: (list: readonly LanTransfer[]) => void,
  ) {}

  list(): LanTransfer[] {
    return [...this.records.values()];
  }

  get(id: string): LanTransfer | undefined {
    return this.records.get(id);
  }

  has(id: string): boolean {
    return this.records.has(id);
  }

  /** Adds (or replaces) a record and publishes. */
  add(record: LanTransfer): void {
    this.records.set(record.id, record);
    this.publish();
  }

  /** Removes a record; publishes when there was one. */
  remove(id: string): void {
    if (this.records.delete(id)) this.publish();
  }

  clear(): void {
    this.records.clear();
    this.publish();
  }

  /** Patches a record (an `accept` given as undefined is taken away); `soon` publishes within PROGRESS_PUBLISH_MS. */
  update(id: string, patch: Partial<LanTransfer>, soon = false): void {
    const record = this.records.get(id);
    if (!record) return;
    const next = { ...record, ...patch };
    if (patch.accept === undefined && "accept" in patch) delete next.accept;
    this.records.set(id, next);
    if (soon) this.publish_soon();
    else this.publish();
  }

  private publish_soon(): void {
    if (this.publish_timer !== null) return;
    this.publish_timer = this.timers.setTimeout(() => {
      this.publish_timer = null;
      this.publish();
    }, PROGRESS_PUBLISH_MS);
  }

  private publish(): void {
    if (this.publish_timer !== null) this.timers.clearTimeout(this.publish_timer);
    this.publish_timer = null;
    this.publish_list(this.list());
  }
}
