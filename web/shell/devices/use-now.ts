import { useEffect, useState } from "react";

/** The wall clock, renewed every `interval_ms` while mounted. */
export function use_now(interval_ms: number): number {
  const [now, set_now] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => set_now(Date.now()), interval_ms);
    return () => clearInterval(timer);
  }, [interval_ms]);
  return now;
}
