// Mounts the overlay scrollbars' controller for the page; renders nothing itself.
import { useEffect } from "react";
import { ScrollbarController, type OverlayScrollbarOptions } from "./controller";

export function OverlayScrollbars({ selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd }: OverlayScrollbarOptions) {
  useEffect(() => {
    const controller = new ScrollbarController(document, { selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd });
    controller.start();
    return () => controller.destroy();
  }, [selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd]);
  return null;
}
