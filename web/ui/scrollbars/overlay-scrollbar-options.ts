// What the overlay scrollbars replace and how their tracks behave.

/** The scrollers whose native bars the overlay replaces, in this order. */
export const overlay_scrollbar_selectors = [
  ".conversation-panel nav, .contacts-directory",
  ".message-list",
  ".contact-body",
  ".settings-content",
  ".lan-body",
  ".password-lock-screen",
  ".composer-attachments",
  ".message-context-menu",
  ".table-scroll",
  ".create-group-content",
  ".create-group-contact-list",
  ".create-group-chips",
  ".group-info-content",
  ".group-directory-content",
  ".group-directory-list",
  ".group-add-content",
  ".group-add-chips",
  ".group-add-list",
] as const;

/** Tracks that hide until hovered. */
export const auto_hide_selector = ".conversation-panel nav, .contacts-directory";
/** Tracks that show on touch devices only while scrolling. */
export const touch_auto_hide_selector = ".message-list";

/** The vertical track of a list under the dock ends at the dock's top edge; null elsewhere. */
export function dock_track_end(element: Element): number | null {
  if (!element.matches(auto_hide_selector)) return null;
  const shell = element.closest(".dock-shell");
  if (!shell) return null;
  const dock = Array.from(shell.children).find((child) => child.classList.contains("app-dock"));
  if (!dock || dock.getClientRects().length === 0) return null;
  return dock.getBoundingClientRect().top;
}
