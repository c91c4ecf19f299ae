// The image tiles of a composite bubble (several files, or files with text): each tile keeps its
// picture's ratio within 0.8-1.5, and the tiles that touch the bubble's inner edges take its
// corner radius less its border and padding. Laid out again on resizes, image and font loads and
// content changes outside dialogs.
import { useLayoutEffect, type RefObject } from "react";
import { clamp_tile_ratio, tile_corners, type Box } from "./bubble-rules";

const TILE = ".message-attachment:has(> .message-attachment-preview)";

const px = (value: string): number => {
  const n = parseFloat(value);
  return Number.isFinite(n) ? n : 0;
};

/** The bubble's corner radius at one corner less the border and padding on that corner's sides. */
function inner_radius(style: CSSStyleDeclaration, corner: "top-left" | "top-right" | "bottom-right" | "bottom-left"): number {
  const [vertical, horizontal] = corner.split("-") as ["top" | "bottom", "left" | "right"];
  const radius = px(style.getPropertyValue(`border-${corner}-radius`));
  const inset = Math.max(
    px(style.getPropertyValue(`border-${vertical}-width`)) + px(style.getPropertyValue(`padding-${vertical}`)),
    px(style.getPropertyValue(`border-${horizontal}-width`)) + px(style.getPropertyValue(`padding-${horizontal}`)),
  );
  return Math.max(0, radius - inset);
}

/** Sets `--tile-ratio` and the outer corners of every image tile of the bubble. */
export function layout_composite_images(bubble: HTMLElement): void {
  const tiles = Array.from(bubble.querySelectorAll<HTMLElement>(TILE));
  if (tiles.length === 0) return;
  const style = getComputedStyle(bubble);
  const box = bubble.getBoundingClientRect();
  const inner: Box = {
    left: box.left + px(style.borderLeftWidth) + px(style.paddingLeft),
    top: box.top + px(style.borderTopWidth) + px(style.paddingTop),
    right: box.right - px(style.borderRightWidth) - px(style.paddingRight),
    bottom: box.bottom - px(style.borderBottomWidth) - px(style.paddingBottom),
  };
  const radii = (["top-left", "top-right", "bottom-right", "bottom-left"] as const).map((corner) => inner_radius(style, corner));
  for (const tile of tiles) {
    const image = tile.querySelector<HTMLImageElement>(".message-attachment-preview");
    if (image) {
      // The attributes carry the file's own size; a preview may be a rougher thumbnail.
      const width = Number(image.getAttribute("width")) || image.naturalWidth || 0;
      const height = Number(image.getAttribute("height")) || image.naturalHeight || 0;
      tile.style.setProperty("--tile-ratio", String(clamp_tile_ratio(width, height)));
    }
  }
  // Ratios change sizes: read the boxes only after all of them are set.
  for (const tile of tiles) {
    const rect = tile.getBoundingClientRect();
    const touches = tile_corners({ left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom }, inner, 1);
    tile.style.borderRadius = touches.map((on, i) => `${on ? radii[i] : 0}px`).join(" ");
  }
}

const outside_dialogs = (records: MutationRecord[]): boolean =>
  records.some((record) => !(record.target instanceof Element ? record.target : record.target.parentElement)?.closest("dialog"));

/** Keeps a composite bubble's tiles laid out while it is mounted. */
export function use_composite_images(ref: RefObject<HTMLElement | null>, composite: boolean): void {
  useLayoutEffect(() => {
    const bubble = ref.current;
    if (!composite || !bubble) return;
    let frame = 0;
    const schedule = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        layout_composite_images(bubble);
      });
    };
    layout_composite_images(bubble);
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(bubble);
    const mutations = typeof MutationObserver === "undefined" ? null : new MutationObserver((records) => outside_dialogs(records) && schedule());
    mutations?.observe(bubble, { childList: true, subtree: true, characterData: true });
    // Image loads do not bubble; they are caught on the way down.
    bubble.addEventListener("load", schedule, true);
    const fonts = typeof document !== "undefined" ? document.fonts : undefined;
    fonts?.addEventListener?.("loadingdone", schedule);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      resize?.disconnect();
      mutations?.disconnect();
      bubble.removeEventListener("load", schedule, true);
      fonts?.removeEventListener?.("loadingdone", schedule);
    };
  }, [ref, composite]);
}
