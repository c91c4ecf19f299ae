// Adapts the device rounds to React: started while the panel is shown, told the connection state.
import { useEffect, useRef, useState } from "react";
import { api_request } from "../../service/client/api";
import { LanDevicePoller, type LanDeviceState } from "./lan-devices";
import { set_lan_visibility } from "./lan";

export function use_lan_devices(online: boolean, session_id: string, enabled: boolean): LanDeviceState {
  const [state, set_state] = useState<LanDeviceState>({ devices: [], error: "" });
  const poller = useRef<LanDevicePoller | null>(null);
  const latest_online = useRef(online);
  latest_online.current = online;
  useEffect(() => {
    if (!enabled) return;
    const p = new LanDevicePoller({
      setVisible: set_lan_visibility,
      postPresence: () => api_request("/lan/presence", { method: "POST", body: { visible: true }, expectedSessionId: session_id }),
      getDevices: () => api_request("/lan/devices", { expectedSessionId: session_id }),
      timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
      onChange: set_state,
    });
    poller.current = p;
    p.start(latest_online.current);
    return () => {
      p.stop();
      poller.current = null;
    };
  }, [enabled, session_id]);
  useEffect(() => poller.current?.set_online(online), [online]);
  return state;
}
