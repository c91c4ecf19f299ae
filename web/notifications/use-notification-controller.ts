import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { uuid_v4 } from "../bridge/uuid";
import { invoke, isFocused, listen } from "../bridge/native-bridge";
import {
  NotificationController,
  type ControllerDeps,
  type ControllerInputs,
  type NotificationRequest,
  type NotificationUnread,
} from "./notification-controller";

export interface NotificationControllerApi {
  notify: (request: NotificationRequest) => Promise<void>;
  syncUnread: (conversations: NotificationUnread[], invalidMessageIds: string[]) => Promise<void>;
}

function browser_deps(): ControllerDeps {
  return {
    invoke: (command, args) => invoke(command, args),
    listen: (event, handler) => listen(event, handler),
    isFocused,
    documentHasFocus: () => document.hasFocus(),
    now: () => Date.now(),
    uuid: uuid_v4,
    events: window,
  };
}

/** The notification controller of the signed-in interface; `deps` only for tests. */
export function use_notification_controller(inputs: ControllerInputs, deps?: ControllerDeps): NotificationControllerApi {
  const latest = useRef(inputs);
  latest.current = inputs;
  const [controller] = useState(() => new NotificationController(deps ?? browser_deps(), () => latest.current));
  useEffect(() => {
    controller.start();
    return () => controller.stop();
  }, [controller]);
  // After every render: a new session id, switch or hide flag takes effect at once.
  useLayoutEffect(() => controller.update());
  return useMemo(() => ({ notify: controller.notify, syncUnread: controller.sync_unread }), [controller]);
}
