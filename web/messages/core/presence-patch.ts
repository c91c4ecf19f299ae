// Presence notices patched into the cached contacts and group-roster queries, so that online
// dots change without a request. A query being fetched gets the patch once its fetch lands.
import { contacts_key, group_roster_key, roster_key_group, type QueryCacheLike, type QueryLike } from "../model/chat-core-seams";
import type { Presence } from "../model/conversation-snapshot";

const entry_user = (entry: unknown): unknown => {
  if (typeof entry !== "object" || entry === null) return undefined;
  const e = entry as Record<string, unknown>;
  return e.userId ?? e.id;
};

/**
 * The data with `online` set on the entries of `user_id`: entries of a list, or of any list held
 * by the data's own fields. The same object when nothing changes.
 */
export function patch_online(data: unknown, user_id: string, online: boolean): unknown {
  const patch_list = (list: unknown[]): unknown[] => {
    let changed = false;
    const next = list.map((entry) => {
      if (entry_user(entry) !== user_id || (entry as { online?: unknown }).online === online) return entry;
      changed = true;
      return { ...(entry as object), online };
    });
    return changed ? next : list;
  };
  if (Array.isArray(data)) return patch_list(data);
  if (typeof data !== "object" || data === null) return data;
  let out: Record<string, unknown> | null = null;
  for (const [key, value] of Object.entries(data)) {
    if (!Array.isArray(value)) continue;
    const next = patch_list(value);
    if (next !== value) (out ??= { ...(data as Record<string, unknown>) })[key] = next;
  }
  return out ?? data;
}

export class PresencePatcher {
  /** Patches waiting for the fetch of their query. */
  private readonly waiting = new Map<QueryLike, Presence[]>();

  constructor(
    private readonly queries: QueryCacheLike | null,
    private readonly user_id: string,
    private readonly session_id: string,
  ) {}

  /** Follows fetches; returns the removal. */
  start(): () => void {
    const stop = this.queries?.subscribe?.((query) => this.settled(query)) ?? (() => {});
    return () => {
      stop();
      this.waiting.clear();
    };
  }

  private targets(presence: Presence): QueryLike[] {
    const queries = this.queries;
    if (!queries?.findAll) return [];
    const groups = new Set(Object.keys(presence.groupOnlineCounts));
    const contacts = queries.findAll({ queryKey: contacts_key(this.user_id) });
    const rosters = groups.size === 0 ? [] : queries.findAll({ queryKey: group_roster_key(this.session_id), predicate: ({ queryKey }) => groups.has(roster_key_group(queryKey)) });
    return [...contacts, ...rosters];
  }

  patch(presence: Presence): void {
    for (const query of this.targets(presence)) {
      const state = query.state;
      if (state.fetchStatus === "fetching") {
        const list = this.waiting.get(query) ?? [];
        list.push(presence);
        this.waiting.set(query, list);
        continue;
      }
      this.write(query, [presence]);
    }
  }

  private settled(query: QueryLike): void {
    const list = this.waiting.get(query);
    if (!list || query.state.fetchStatus === "fetching") return;
    this.waiting.delete(query);
    this.write(query, list);
  }

  /** Only successful data that is not invalidated; its update time stays as it was. */
  private write(query: QueryLike, list: Presence[]): void {
    const state = query.state;
    if (state.status !== "success" || state.isInvalidated || !this.queries?.setQueryData) return;
    let data = state.data;
    for (const p of list) data = patch_online(data, p.userId, p.online);
    if (data !== state.data) this.queries.setQueryData(query.queryKey, data, { updatedAt: state.dataUpdatedAt });
  }
}
