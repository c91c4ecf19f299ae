import { useEffect, useRef } from "react";

interface Lasting {
  key: string;
  stop: () => void;
  detached: boolean;
  stopped: boolean;
}

function finish(entry: Lasting): void {
  if (entry.stopped) return;
  entry.stopped = true;
  entry.stop();
}

/**
 * Runs `start` once per key and keeps what it started across StrictMode's unmount and remount;
 * only a real unmount (or a new key) stops it, a task later.
 */
export function use_lasting_effect(key: string, start: () => () => void): void {
  const held = useRef<Lasting | null>(null);
  const start_ref = useRef(start);
  start_ref.current = start;
  useEffect(() => {
    let entry = held.current;
    if (entry && entry.key === key && !entry.stopped) {
      entry.detached = false;
    } else {
      if (entry) finish(entry);
      entry = { key, stop: start_ref.current(), detached: false, stopped: false };
      held.current = entry;
    }
    const mine = entry;
    return () => {
      mine.detached = true;
      queueMicrotask(() => {
        if (mine.detached) finish(mine);
      });
    };
  }, [key]);
}
