// A view's busy tokens: all released when the view goes away; afterwards acquiring does nothing.
import { useCallback, useEffect, useRef } from "react";
import { acquire_busy_token } from "./transfer-status";

export function use_busy_token(): () => () => void {
  const held = useRef<Set<() => void> | null>(new Set());
  useEffect(() => {
    const releases = (held.current ??= new Set());
    return () => {
      for (const release of releases) release();
      held.current = null;
    };
  }, []);
  return useCallback(() => {
    const releases = held.current;
    if (!releases) return () => {};
    const release = acquire_busy_token();
    const once = () => {
      releases.delete(once);
      release();
    };
    releases.add(once);
    return once;
  }, []);
}
