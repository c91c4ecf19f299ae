// Whether notifications wait for the page to be added to the home screen; evaluated again when
// the display mode changes and when the page is shown again.
import { useEffect, useState } from "react";
import { needs_home_screen, type DeviceTraits } from "./install-guide-rules";

const MODES = ["(display-mode: standalone)", "(display-mode: fullscreen)"];

function traits(): DeviceTraits {
  const nav = navigator as Navigator & { standalone?: boolean };
  const match = (query: string) => typeof window.matchMedia === "function" && window.matchMedia(query).matches;
  return {
    userAgent: nav.userAgent,
    platform: nav.platform,
    maxTouchPoints: nav.maxTouchPoints ?? 0,
    standalone: nav.standalone === true,
    installedDisplay: MODES.some(match),
  };
}

export function use_needs_home_screen(active: boolean): boolean {
  const [needed, set_needed] = useState(() => active && needs_home_screen(true, traits()));
  useEffect(() => {
    if (!active) {
      set_needed(false);
      return;
    }
    const update = () => set_needed(needs_home_screen(true, traits()));
    update();
    const queries = typeof window.matchMedia === "function" ? MODES.map((m) => window.matchMedia(m)) : [];
    for (const q of queries) q.addEventListener("change", update);
    window.addEventListener("pageshow", update);
    return () => {
      for (const q of queries) q.removeEventListener("change", update);
      window.removeEventListener("pageshow", update);
    };
  }, [active]);
  return needed;
}
