// Mounts the overlay scrollbars' controller for the page; renders nothing itself. The controller
// is a module of its own, loaded after the first paint, so the page's first script is smaller.
import { useEffect } from "react";
import type { OverlayScrollbarOptions, ScrollbarController } from "./controller";

export function OverlayScrollbars({ selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd }: OverlayScrollbarOptions) {
  useEffect(() => {
    let controller: ScrollbarController | null = null;
    let ended = false;
    import("./controller").then(
      (module) => {
        if (ended) return;
        controller = new module.ScrollbarController(document, { selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd });
        controller.start();
      },
      (error: unknown) => console.error("无法加载覆盖滚动条", error),
    );
    return () => {
      ended = true;
      controller?.destroy();
    };
  }, [selector, autoHideSelector, touchAutoHideSelector, verticalTrackEnd]);
  return null;
}
