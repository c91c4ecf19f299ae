// The online member counts of the listed groups, loaded while the directory is shown and again
// when the groups, their boundaries, sizes or the channel change; presence notices that arrive
// during a load win over its counts.
import type { Presence } from "../model/conversation-snapshot";
import { parse_group_online_counts } from "../model/validate";
import { RetryingLoader, type Sleep } from "./retrying-loader";
import type { CoreInternals } from "./core-state";

type Counts = { counts: Map<string, number>; skipped: Set<string> };

export class GroupCounts {
  private key: string | null = null;
  readonly loader: RetryingLoader<Counts>;

  constructor(
    private readonly core: CoreInternals,
    options: { delays?: readonly number[]; sleep?: Sleep },
  ) {
    this.loader = new RetryingLoader({
      ...options,
      load: (signal) => this.load(signal),
      commit: (result) => this.commit(result),
      onError: () => {},
    });
  }

  update(): void {
    if (this.core.disposed || !this.core.s.inputs.directoryVisible) {
      this.key = null;
      return;
    }
    const groups = this.core.s.conversations.filter((c) => c.kind === "GROUP").map((c) => `${c.id}:${c.historyStartSeq ?? ""}:${c.group?.memberCount ?? ""}`);
    const key = `${this.core.session.sessionId}|${this.core.s.online}|${groups.join(",")}`;
    if (key === this.key) return;
    this.key = key;
    if (groups.length > 0) void this.loader.request().catch(() => {});
  }

  private async load(signal: AbortSignal): Promise<Counts> {
    const presence: Presence[] = [];
    this.core.s.presence_collectors.add(presence);
    try {
      const counts = parse_group_online_counts(await this.core.deps.get("/conversations/group-online-counts", signal));
      const skipped = new Set<string>();
      for (const p of presence) for (const id of Object.keys(p.groupOnlineCounts)) skipped.add(id);
      return { counts, skipped };
    } finally {
      this.core.s.presence_collectors.delete(presence);
    }
  }

  private commit({ counts, skipped }: Counts): void {
    let changed = false;
    const next = this.core.s.conversations.map((c) => {
      if (!c.group || skipped.has(c.id) || !counts.has(c.id)) return c;
      const n = counts.get(c.id)!;
      if (c.group.onlineMemberCount === n) return c;
      changed = true;
      return { ...c, group: { ...c.group, onlineMemberCount: n } };
    });
    if (!changed) return;
    this.core.replace_list(next);
    this.core.emit();
  }
}
