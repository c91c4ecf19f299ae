// The home-screen guide: opens by itself 900 ms after the row appears while it is needed and was
// never closed; closing it records that.
import { useCallback, useEffect, useState } from "react";
import { GUIDE_DELAY_MS, guide_seen, mark_guide_seen } from "./install-guide-rules";

export interface IosInstallGuideState {
  open: boolean;
  show: () => void;
  close: () => void;
}

export function use_ios_install_guide(needsHomeScreen: boolean): IosInstallGuideState {
  const [open, set_open] = useState(false);
  useEffect(() => {
    if (!needsHomeScreen || guide_seen()) return;
    const timer = setTimeout(() => {
      if (!guide_seen()) set_open(true);
    }, GUIDE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [needsHomeScreen]);
  const show = useCallback(() => set_open(true), []);
  const close = useCallback(() => {
    mark_guide_seen();
    set_open(false);
  }, []);
  return { open, show, close };
}
