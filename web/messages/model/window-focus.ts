// Whether the window has the focus, for read marking. In the desktop shell the webview's
// document.hasFocus() need not follow the desktop window, so the shell's own focus state
// (is_focused at start, then its focus-change events) stands in for it there.
import { has_native_bridge, isFocused, onFocusChanged } from "../../bridge/native-bridge";

/** Fired on the window when the shell reports a focus change. */
export const WINDOW_FOCUS_EVENT = "quorvin:window-focus";

let shell_focus: boolean | null = null;
let watching = false;

function watch_shell(): void {
  if (watching || !has_native_bridge()) return;
  watching = true;
  const set = (focused: boolean) => {
    if (shell_focus === focused) return;
    shell_focus = focused;
    window.dispatchEvent(new Event(WINDOW_FOCUS_EVENT));
  };
  void onFocusChanged(set).catch(() => {});
  isFocused().then(
    (focused) => shell_focus === null && set(focused),
    () => {},
  );
}

export function window_focused(): boolean {
  watch_shell();
  return shell_focus ?? document.hasFocus();
}
