/**
 * Order in which dialogs queued in one turn are shown: outer ones first, so the innermost
 * ends on top of the stack with the focus, whatever order React ran their effects in.
 */
export type QueuedDialog<T> = { item: T; depth: number };

export function show_order<T>(queued: readonly QueuedDialog<T>[], contains: (outer: T, inner: T) => boolean): T[] {
  return queued
    .map((entry, index) => ({ entry, index }))
    .sort((a, b) => {
      if (a.entry.depth !== b.entry.depth) return a.entry.depth - b.entry.depth;
      if (contains(a.entry.item, b.entry.item)) return -1;
      if (contains(b.entry.item, a.entry.item)) return 1;
      return a.index - b.index;
    })
    .map(({ entry }) => entry.item);
}
