// The selection mode bound to React: one model per page, the scope and the loaded window kept
// current, the snapshot read through useSyncExternalStore.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import type { MessageRecord } from "../model/records";
import { SelectionModel, type SelectionSnapshot } from "./selection-model";

export interface MessageSelection extends SelectionSnapshot {
  start: (message: MessageRecord) => void;
  cancel: () => void;
  toggle: (message: MessageRecord, on: boolean) => void;
  updateQuickRange: (add: Iterable<string>, remove: Iterable<string>) => void;
  run: (task: (signal: AbortSignal) => Promise<void>, fallback: string) => Promise<boolean>;
  range: (target: MessageRecord) => Promise<boolean>;
  remove: (ids: Iterable<string>) => void;
}

export function use_message_selection(scope: string | null, loaded: readonly MessageRecord[], resolve: (message: MessageRecord) => MessageRecord | null): MessageSelection {
  const latest = useRef({ loaded, resolve });
  latest.current = { loaded, resolve };
  const model = useMemo(() => new SelectionModel({ loaded: () => latest.current.loaded, resolve: (m) => latest.current.resolve(m) }), []);
  useEffect(() => model.set_scope(scope), [model, scope]);
  useEffect(() => model.refresh(), [model, loaded, resolve]);
  useEffect(() => () => model.set_scope(null), [model]);
  const snapshot = useSyncExternalStore(model.subscribe, model.get);
  return useMemo(
    () => ({
      ...snapshot,
      start: (m) => model.start(m),
      cancel: () => model.cancel(),
      toggle: (m, on) => model.toggle(m, on),
      updateQuickRange: (add, remove) => model.update_quick_range(add, remove),
      run: (task, fallback) => model.run(task, fallback),
      range: (target) => model.range(target),
      remove: (ids) => model.remove(ids),
    }),
    [model, snapshot],
  );
}
