// The LAN panel of the signed-in layout: the device rounds, the page's transfers, the staging
// sweep on showing, and files offered to the chosen device one after another.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { lan_transfer_list, lan_transfer_subscribe } from "../lan-transfers";
import { cancel_lan_transfer, lan_supported, remove_lan_transfer, send_lan_file, sweep_lan_staging } from "./lan";
import { send_failure_text } from "./lan-panel-rules";
import { LanPanelView } from "./LanPanelView";
import { use_lan_devices } from "./use-lan-devices";

export interface LanPanelProps {
  online: boolean;
  sessionId: string;
  onClose: () => void;
}

export function LanPanel({ online, sessionId, onClose }: LanPanelProps) {
  // Unknown (null) until the platform has answered.
  const [supported, set_supported] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void lan_supported().then((answer) => live && set_supported(answer));
    return () => {
      live = false;
    };
  }, []);
  const { devices, error } = use_lan_devices(online, sessionId, supported === true);
  const transfers = useSyncExternalStore(lan_transfer_subscribe, lan_transfer_list);
  const [selected, set_selected] = useState<string | null>(null);
  const [send_error, set_send_error] = useState("");
  // Names of devices seen while the panel is open, for records of devices no longer listed.
  const names = useRef(new Map<string, string>());
  for (const d of devices) names.current.set(d.deviceId, d.name);

  useEffect(() => {
    if (supported === true) sweep_lan_staging().catch((failure: unknown) => console.warn("清理直传临时文件失败", failure));
  }, [supported]);

  const offer = async (files: File[], device_id: string) => {
    set_send_error("");
    for (const file of files) {
      try {
        await send_lan_file(file, device_id);
      } catch (failure) {
        set_send_error(send_failure_text(failure));
      }
    }
  };

  return (
    <LanPanelView
      online={online}
      supported={supported !== false}
      devices={devices}
      devicesError={error}
      selected={selected}
      onSelect={set_selected}
      transfers={transfers}
      deviceName={(id) => names.current.get(id)}
      sendError={send_error}
      onFiles={(files) => {
        if (selected !== null) void offer(files, selected);
      }}
      onCancel={cancel_lan_transfer}
      onRemove={(id) => void remove_lan_transfer(id)}
      onClose={onClose}
    />
  );
}
