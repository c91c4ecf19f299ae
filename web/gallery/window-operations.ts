// The gallery runs without the shell: a fake shell answers the frame's window operations and
// announces each one on the page, so the gallery can count them.
import { install_fake_shell } from "../bridge/native-bridge.fake";

export const WINDOW_OPERATION_EVENT = "gallery-window-operation";

export function install_gallery_shell(): void {
  const shell = install_fake_shell();
  for (const operation of ["window.minimize", "window.toggle_maximize", "window.close", "window.start_dragging"]) {
    shell.handle(operation, () => {
      window.dispatchEvent(new CustomEvent(WINDOW_OPERATION_EVENT, { detail: operation }));
      return null;
    });
  }
}
