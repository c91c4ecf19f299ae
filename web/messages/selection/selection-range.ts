// Filling a range selection: the selectable messages between the anchor and the target, from
// the loaded window when it holds both, else paged from the service.
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import type { MessageRecord } from "../model/records";
import { parse_message_page } from "../model/validate";
import { is_selectable } from "./selection-rules";

export const RANGE_FAILED_TEXT = "无法补选完整范围。请确认目标消息仍可访问，然后重试";
export const RANGE_PAGE_SIZE = 200;
export const RANGE_TIMEOUT_MS = 30_000;

export type RangeGet = (path: string, signal: AbortSignal) => Promise<unknown>;

const default_get: RangeGet = (path, signal) => api_request(path, { signal });

const by_seq = (a: MessageRecord, b: MessageRecord) => {
  const x = BigInt(a.seq);
  const y = BigInt(b.seq);
  return x < y ? -1 : x > y ? 1 : 0;
};

/** The selectable messages from the anchor to the target (either order), sorted by `seq`. */
export async function fetch_selection_range(
  anchor: MessageRecord,
  target: MessageRecord,
  loaded: readonly MessageRecord[],
  signal: AbortSignal,
  get: RangeGet = default_get,
): Promise<MessageRecord[]> {
  const [low, high] = [anchor, target].sort(by_seq).map((m) => BigInt(m.seq)) as [bigint, bigint];
  const conversation = target.conversationId;
  const qualifies = (m: MessageRecord) => {
    if (m.conversationId !== conversation || !is_selectable(m)) return false;
    const seq = BigInt(m.seq);
    return seq >= low && seq <= high;
  };
  const loaded_by_id = new Map(loaded.map((m) => [m.id, m]));
  if (loaded_by_id.has(anchor.id) && loaded_by_id.has(target.id)) return loaded.filter(qualifies).sort(by_seq);

  const timeout = with_timeout(RANGE_TIMEOUT_MS, signal);
  try {
    const found = new Map<string, MessageRecord>();
    let cursor = low > 0n ? low - 1n : 0n;
    while (cursor < high) {
      const path = `/conversations/${encodeURIComponent(conversation)}/messages?afterSeq=${cursor}&limit=${RANGE_PAGE_SIZE}`;
      const page = parse_message_page(await get(path, timeout.signal), conversation);
      for (const m of page.messages) {
        // The loaded copy carries this device's overlay (deletions, recalls seen here).
        const known = loaded_by_id.get(m.id) ?? m;
        if (qualifies(known)) found.set(known.id, known);
      }
      if (!page.hasMore) break;
      const last = page.messages.at(-1);
      const next = last ? BigInt(last.seq) : cursor;
      if (next <= cursor) throw new Error("page cursor did not advance");
      cursor = next;
    }
    if (!found.has(target.id)) throw new Error("target not in range");
    return [...found.values()].sort(by_seq);
  } catch (error) {
    // A cancelled selection stays a cancellation; everything else is the one user text.
    if (signal.aborted) throw signal.reason;
    throw new Error(RANGE_FAILED_TEXT, { cause: error });
  } finally {
    timeout.dispose();
  }
}
