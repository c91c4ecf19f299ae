// Test pages only: mounts `use_notification_controller` in a React root, so a page outside the
// web project (tests/gui/notifications) can drive it. Never imported by the interface.
import { createElement, useState } from "react";
import { createRoot } from "react-dom/client";
import type { ControllerInputs } from "../notification-controller";
import { use_notification_controller, type NotificationControllerApi } from "../use-notification-controller";

export interface MountedController {
  api: () => NotificationControllerApi;
  setEnabled: (on: boolean) => void;
}

/** Renders the controller with `inputs`; its switch starts on and follows `setEnabled`. */
export function mount_controller(inputs: Omit<ControllerInputs, "enabled">, host: HTMLElement): MountedController {
  let api: NotificationControllerApi | null = null;
  let set_enabled: (on: boolean) => void = () => {};
  function Controller() {
    const [enabled, set] = useState(true);
    set_enabled = set;
    api = use_notification_controller({ ...inputs, enabled });
    return null;
  }
  createRoot(host).render(createElement(Controller));
  return {
    api: () => {
      if (!api) throw new Error("the controller is not mounted yet");
      return api;
    },
    setEnabled: (on) => set_enabled(on),
  };
}
