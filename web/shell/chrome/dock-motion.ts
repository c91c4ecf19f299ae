// The dock's selection motion: when the page changes, the selection shape (opacity and scale)
// and the icon's fill opacity of the item left and of the item entered move to their new state
// with Web Animations. The style sheet holds the resting states; an animation only covers the
// way there, so a cancelled or finished one leaves the right look behind.
import type { ChatPage } from "../chat-shell/navigation";

export const DOCK_EASING = "cubic-bezier(0.22, 1, 0.36, 1)";
export const DOCK_ENTER_MS = 380;
export const DOCK_LEAVE_MS = 280;
export const DOCK_REDUCED_MS = 180;
const HIDDEN_SCALE = 0;
const HIDDEN_SCALE_REDUCED = 0.85;
const EPSILON = 0.001;

export function dock_duration(entered: boolean, reduced: boolean): number {
  if (reduced) return DOCK_REDUCED_MS;
  return entered ? DOCK_ENTER_MS : DOCK_LEAVE_MS;
}

interface Selection {
  opacity: number;
  scale: number;
}

/** The scale of a computed transform ("none" or a 2D or 3D matrix without rotation). */
function computed_scale(transform: string): number {
  const matrix = /^matrix(3d)?\(([^)]*)\)$/.exec(transform.trim());
  if (!matrix) return 1;
  const first = Number(matrix[2]!.split(",")[0]);
  return Number.isFinite(first) ? first : 1;
}

function number_or(text: string, fallback: number): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : fallback;
}

function is_live(animation: Animation | undefined): animation is Animation {
  return animation !== undefined && (animation.playState === "running" || animation.playState === "paused");
}

export class DockMotion {
  readonly #running = new Map<Element, Animation>();

  /** Moves the items from page `from` to page `to`; `dock` holds the `.dock-item` buttons. */
  change(dock: Element, from: ChatPage, to: ChatPage, reduced: boolean): void {
    const hidden_scale = reduced ? HIDDEN_SCALE_REDUCED : HIDDEN_SCALE;
    for (const item of Array.from(dock.querySelectorAll<HTMLElement>(".dock-item"))) {
      const page = item.dataset.page;
      const entered = page === to;
      const left = page === from;
      const selection = item.querySelector(".dock-selection");
      const icon = item.querySelector(".dock-icon");
      const duration = dock_duration(entered, reduced);

      if (selection && (entered || left || is_live(this.#running.get(selection)))) {
        const target: Selection = entered ? { opacity: 1, scale: 1 } : { opacity: 0, scale: hidden_scale };
        const start = this.#start(selection, (style) => ({ opacity: number_or(style.opacity, 1), scale: computed_scale(style.transform) }))
          ?? (left ? { opacity: 1, scale: 1 } : { opacity: 0, scale: hidden_scale });
        if (Math.abs(start.opacity - target.opacity) >= EPSILON || Math.abs(start.scale - target.scale) >= EPSILON) {
          this.#play(selection, [
            { opacity: start.opacity, transform: `scale(${start.scale})` },
            { opacity: target.opacity, transform: `scale(${target.scale})` },
          ], duration);
        }
      }

      if (icon && (entered || left || is_live(this.#running.get(icon)))) {
        const target = entered ? 1 : 0;
        const start = this.#start(icon, (style) => number_or(style.getPropertyValue("fill-opacity"), target)) ?? (left ? 1 : 0);
        if (Math.abs(start - target) >= EPSILON) {
          this.#play(icon, [{ fillOpacity: String(start) }, { fillOpacity: String(target) }], duration);
        }
      }
    }
  }

  /** Cancels every animation still running. */
  cancel_all(): void {
    for (const animation of this.#running.values()) animation.cancel();
    this.#running.clear();
  }

  /** The element's current values when an animation of it still runs (then cancelled), else null. */
  #start<T>(element: Element, read: (style: CSSStyleDeclaration) => T): T | null {
    const running = this.#running.get(element);
    if (!is_live(running)) return null;
    const values = read(getComputedStyle(element));
    running.cancel();
    this.#running.delete(element);
    return values;
  }

  #play(element: Element, keyframes: Keyframe[], duration: number): void {
    if (typeof element.animate !== "function") return;
    const animation = element.animate(keyframes, { duration, easing: DOCK_EASING });
    this.#running.set(element, animation);
    const forget = () => {
      if (this.#running.get(element) === animation) this.#running.delete(element);
    };
    animation.addEventListener("finish", forget);
    animation.addEventListener("cancel", forget);
  }
}
