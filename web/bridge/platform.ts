// Which variant of the interface this page runs as. The desktop program passes "desktop";
// the Android and plain-web branches of shared views never run in it.
import { has_native_bridge } from "./native-bridge";

export type Platform = "android" | "desktop" | "web";

let platform: Platform = "desktop";

/** Stored once by the bootstrap, before anything is rendered. */
export function set_platform(next: Platform): void {
  platform = next;
}

export function current_platform(): Platform {
  return platform;
}

export function is_android(): boolean {
  return platform === "android";
}

/** True when the page runs inside the desktop shell: not Android, and the shell's bridge is present. */
export function is_native_shell(): boolean {
  return platform !== "android" && has_native_bridge();
}
