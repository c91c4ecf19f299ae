// Review scenes of the LAN panel inside the signed-in layout: two visible devices and three
// records (sending, an offer waiting, a received file to save), and the panel where direct
// transfer cannot run. Never shipped.
import type { LanTransfer } from "../files/lan-transfers";
import { LanPanelView } from "../files/lan/LanPanelView";
import type { LanDevice } from "../files/lan/lan-devices";
import { Shell } from "./ConversationScene";

const nothing = () => {};

const DEVICES: LanDevice[] = [
  { deviceId: "d-b", name: "Linux (lan-b)", displayName: "林晓雨", platform: "LINUX" },
  { deviceId: "d-w", name: "Windows (办公室)", displayName: "林晓雨", platform: "WINDOWS" },
];

const TRANSFERS: LanTransfer[] = [
  { id: "t1", deviceId: "d-b", filename: "季度报告素材.zip", mime: "application/zip", size: 67_108_864, transferred: 25_165_824, speed: 9_437_184, outgoing: true, status: "传输中", error: "" },
  { id: "t2", deviceId: "d-w", filename: "会议纪要 2026-02.docx", mime: "application/octet-stream", size: 482_304, transferred: 0, speed: 0, outgoing: false, status: "等待接收", error: "", accept: nothing },
  { id: "t3", deviceId: "d-b", filename: "现场照片.jpg", mime: "image/jpeg", size: 1_048_576, transferred: 1_048_576, speed: 0, outgoing: false, status: "已完成", error: "", save: nothing, unsaved: true },
];

const names = new Map(DEVICES.map((d) => [d.deviceId, d.name]));

export function LanPanelScene({ supported }: { supported: boolean }) {
  return (
    <Shell selected="c2">
      <LanPanelView
        online
        supported={supported}
        devices={supported ? DEVICES : []}
        devicesError=""
        selected={supported ? "d-b" : null}
        onSelect={nothing}
        transfers={supported ? TRANSFERS : []}
        deviceName={(id) => names.get(id)}
        sendError=""
        onFiles={nothing}
        onCancel={nothing}
        onRemove={nothing}
        onClose={nothing}
      />
    </Shell>
  );
}
