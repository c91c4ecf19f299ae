import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { api_request } from "../../service/client/api";
import { LoginDevices, type LoginDevicesState } from "./login-devices";

/** The dialog's model: loads at opening, drops replies after closing. */
export function use_login_devices(sign_out: () => Promise<void>): { model: LoginDevices; state: LoginDevicesState } {
  const latest = useRef(sign_out);
  latest.current = sign_out;
  const [model] = useState(
    () =>
      new LoginDevices({
        request: (path, method) => api_request(path, method ? { method } : {}),
        signOut: () => latest.current(),
      }),
  );
  useEffect(() => {
    void model.load();
    return model.close;
  }, [model]);
  return { model, state: useSyncExternalStore(model.subscribe, model.snapshot) };
}
