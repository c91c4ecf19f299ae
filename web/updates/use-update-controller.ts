import { useEffect, useState, useSyncExternalStore } from "react";
import { UpdateController, type UpdateControllerOptions } from "./update-controller";
import type { UpdateNoticeState } from "./update-rules";

/** One controller for the life of the notice, started on mount and stopped on unmount. */
export function use_update_controller(options: UpdateControllerOptions): [UpdateController, UpdateNoticeState] {
  const [controller] = useState(() => new UpdateController(options));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  return [controller, useSyncExternalStore(controller.subscribe, controller.snapshot)];
}
