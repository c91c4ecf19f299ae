/**
 * The page-wide dialog stack: showing in depth order, body scroll lock, the inert rule for
 * the desktop frame, focus restore, and Escape for the topmost dialog.
 */
import { show_order } from "./modal-order";

export type ModalControls = {
  busy: boolean;
  closeOnBackdrop: boolean;
  onClose: (() => void) | undefined;
};

type Entry = {
  dialog: HTMLDialogElement;
  depth: number;
  /** The desktop frame the dialog's layer lives in, or null when rendered in place. */
  frame: HTMLElement | null;
  layer: HTMLElement | null;
  controls: () => ModalControls;
  restore_focus: Element | null;
};

const queue: Entry[] = [];
const stack: Entry[] = [];
let flush_pending = false;
let saved_overflow: string | null = null;
const saved_inert = new WeakMap<HTMLElement, Map<HTMLElement, boolean>>();

export const TITLEBAR_CLASS = "desktop-titlebar";

export function queue_modal(
  dialog: HTMLDialogElement,
  depth: number,
  frame: HTMLElement | null,
  controls: () => ModalControls,
): void {
  const layer = frame && dialog.parentElement?.parentElement === frame ? dialog.parentElement : null;
  queue.push({ dialog, depth, frame, layer, controls, restore_focus: null });
  if (!flush_pending) {
    flush_pending = true;
    queueMicrotask(flush_queue);
  }
}

function flush_queue(): void {
  flush_pending = false;
  const batch = queue.splice(0);
  const ordered = show_order(
    batch.map((entry) => ({ item: entry, depth: entry.depth })),
    (outer, inner) => outer.dialog !== inner.dialog && outer.dialog.contains(inner.dialog),
  );
  for (const entry of ordered) show(entry);
}

function show(entry: Entry): void {
  if (!entry.dialog.isConnected || stack.some((open) => open.dialog === entry.dialog)) return;
  entry.restore_focus = document.activeElement;
  if (stack.length === 0) {
    saved_overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    document.addEventListener("keydown", on_document_key, true);
  }
  stack.push(entry);
  if (entry.frame) {
    apply_inert(entry.frame);
    if (!entry.dialog.open) entry.dialog.show();
  } else if (!entry.dialog.open) {
    entry.dialog.showModal();
  }
  // A field marked `data-autofocus` takes the focus, as `autofocus` would in a native dialog.
  const initial = entry.dialog.querySelector<HTMLElement>("[data-autofocus]");
  (initial ?? entry.dialog).focus({ preventScroll: true });
}

/** Takes a dialog off the queue and the stack; call when it closes or leaves the page. */
export function hide_modal(dialog: HTMLDialogElement): void {
  const queued = queue.findIndex((entry) => entry.dialog === dialog);
  if (queued >= 0) queue.splice(queued, 1);
  const index = stack.findIndex((entry) => entry.dialog === dialog);
  if (index < 0) return;
  const was_top = index === stack.length - 1;
  const [entry] = stack.splice(index, 1) as [Entry];
  if (dialog.open) dialog.close();
  if (entry.frame) apply_inert(entry.frame);
  if (stack.length === 0) {
    document.body.style.overflow = saved_overflow ?? "";
    saved_overflow = null;
    document.removeEventListener("keydown", on_document_key, true);
  }
  if (!was_top) return;
  const target = entry.restore_focus;
  const restore = () => {
    if (target instanceof HTMLElement && target.isConnected && !target.closest("[inert]")) {
      target.focus({ preventScroll: true });
    }
  };
  // In the frame the inert values settle first; a focus into a still-inert part would be lost.
  if (entry.frame) queueMicrotask(restore);
  else restore();
}

export function is_top_modal(dialog: HTMLDialogElement): boolean {
  return stack.at(-1)?.dialog === dialog;
}

/**
 * Everything in the frame but the title bar and the topmost dialog's layer is inert while a
 * dialog is open; the children's own inert values come back when the last one closes.
 */
function apply_inert(frame: HTMLElement): void {
  const layers = stack.flatMap((entry) => (entry.layer && entry.layer.parentElement === frame ? [entry.layer] : []));
  const saved = saved_inert.get(frame);
  if (layers.length === 0) {
    if (saved) {
      for (const [child, value] of saved) child.inert = value;
      saved_inert.delete(frame);
    }
    return;
  }
  const memory = saved ?? new Map<HTMLElement, boolean>();
  saved_inert.set(frame, memory);
  const top = layers.at(-1);
  for (const child of Array.from(frame.children)) {
    if (!(child instanceof HTMLElement) || child.classList.contains(TITLEBAR_CLASS)) continue;
    if (!memory.has(child)) memory.set(child, child.inert);
    child.inert = child !== top;
  }
  for (const child of memory.keys()) if (!child.isConnected) memory.delete(child);
}

function on_document_key(event: KeyboardEvent): void {
  if (event.key !== "Escape") return;
  const top = stack.at(-1);
  if (!top) return;
  // Cancelling the key also keeps the engine from turning it into a close request.
  event.preventDefault();
  event.stopPropagation();
  const controls = top.controls();
  if (!controls.busy) controls.onClose?.();
}

const FOCUSABLE = "button, input, select, textarea, a[href], [tabindex]";

/** The dialog's own focusable elements, in document order, excluding nested dialogs'. */
export function focusable_in(dialog: HTMLDialogElement): HTMLElement[] {
  return Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (element) =>
      element.tabIndex >= 0 &&
      !element.matches(":disabled") &&
      element.closest("dialog") === dialog &&
      element.getClientRects().length > 0,
  );
}

/** Keeps Tab inside the dialog; returns true when it moved the focus itself. */
export function trap_tab(dialog: HTMLDialogElement, backwards: boolean, from: EventTarget | null): boolean {
  const focusable = focusable_in(dialog);
  if (focusable.length === 0) {
    dialog.focus({ preventScroll: true });
    return true;
  }
  const first = focusable[0] as HTMLElement;
  const last = focusable.at(-1) as HTMLElement;
  if (backwards && (from === first || from === dialog)) {
    last.focus();
    return true;
  }
  if (!backwards && from === last) {
    first.focus();
    return true;
  }
  return false;
}
