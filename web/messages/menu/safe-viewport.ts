// The window less the style sheet's safe-area insets, clipped to the visual viewport.
import type { Box } from "./placement";

let probe: HTMLElement | null = null;

// The insets are custom properties over env(): resolved only when an element uses them.
function insets(): { top: number; right: number; bottom: number; left: number } {
  if (!probe || !probe.isConnected) {
    probe = document.createElement("div");
    probe.setAttribute("aria-hidden", "true");
    probe.style.cssText =
      "position:fixed;visibility:hidden;pointer-events:none;width:0;height:0;" +
      "padding:var(--safe-top,0px) var(--safe-right,0px) var(--safe-bottom,0px) var(--safe-left,0px)";
    document.body.appendChild(probe);
  }
  const style = getComputedStyle(probe);
  const px = (value: string) => Number.parseFloat(value) || 0;
  return { top: px(style.paddingTop), right: px(style.paddingRight), bottom: px(style.paddingBottom), left: px(style.paddingLeft) };
}

export function safe_viewport(): Box {
  const inset = insets();
  let left = inset.left;
  let top = inset.top;
  let right = window.innerWidth - inset.right;
  let bottom = window.innerHeight - inset.bottom;
  const visual = window.visualViewport;
  if (visual) {
    left = Math.max(left, visual.offsetLeft);
    top = Math.max(top, visual.offsetTop);
    right = Math.min(right, visual.offsetLeft + visual.width);
    bottom = Math.min(bottom, visual.offsetTop + visual.height);
  }
  return { left, top, width: Math.max(0, right - left), height: Math.max(0, bottom - top) };
}
