// The LAN panel as props: notices, the visible devices, the file choice and the transfer records.
import { useRef } from "react";
import { Globe, Monitor, MonitorSmartphone, Send, Wifi } from "lucide-react";
import { Button, EmptyState, Modal, ModalBody, Notice, SelectionOption } from "../../ui";
import { format_file_size } from "../file-size";
import type { LanTransfer } from "../lan-transfers";
import type { LanDevice } from "./lan-devices";
import { panel_texts, transfer_final, transfer_line } from "./lan-panel-rules";

export interface LanPanelViewProps {
  online: boolean;
  supported: boolean;
  devices: readonly LanDevice[];
  devicesError: string;
  selected: string | null;
  onSelect: (device_id: string) => void;
  transfers: readonly LanTransfer[];
  /** The name of a device by id, where known. */
  deviceName: (device_id: string) => string | undefined;
  sendError: string;
  onFiles: (files: File[]) => void;
  onCancel: (id: string) => void;
  onRemove: (id: string) => void;
  onClose: () => void;
}

function DeviceIcon({ platform }: { platform: string }) {
  if (platform === "WEB") return <Globe size={18} aria-hidden="true" />;
  if (platform === "WINDOWS" || platform === "MACOS") return <Monitor size={18} aria-hidden="true" />;
  return <MonitorSmartphone size={18} aria-hidden="true" />;
}

function TransferRow({ transfer, device, onCancel, onRemove }: { transfer: LanTransfer; device: string; onCancel: () => void; onRemove: () => void }) {
  const final = transfer_final(transfer.status);
  const percent = transfer.size > 0 ? Math.min(100, (transfer.transferred / transfer.size) * 100) : 0;
  const waiting_offer = Boolean(transfer.accept);
  return (
    <li className="lan-transfer" data-status={transfer.status}>
      <div className="lan-transfer-head">
        <strong className="lan-transfer-name" title={transfer.filename}>
          {transfer.filename}
        </strong>
        <span className="lan-transfer-direction">
          {transfer.outgoing ? "发送" : "接收"} · {device}
        </span>
      </div>
      {!final && (
        <div className="lan-transfer-progress" role="progressbar" aria-label={`${transfer.filename} 进度`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percent)}>
          <span style={{ width: `${percent}%` }} />
        </div>
      )}
      <p className="lan-transfer-line">{transfer_line(transfer, format_file_size)}</p>
      {transfer.error !== "" && <p className="lan-transfer-error">{transfer.error}</p>}
      {transfer.save && <p className="lan-transfer-hint">{panel_texts.saveHint}</p>}
      <div className="lan-transfer-actions">
        {transfer.accept && (
          <Button size="small" onClick={transfer.accept}>
            接收
          </Button>
        )}
        {!final && (
          <Button size="small" variant="secondary" onClick={onCancel}>
            {waiting_offer ? "拒绝" : "取消"}
          </Button>
        )}
        {transfer.save && (
          <Button size="small" onClick={transfer.save}>
            保存到本机
          </Button>
        )}
        {final && (
          <Button size="small" variant="ghost" onClick={onRemove}>
            移除记录与临时文件
          </Button>
        )}
      </div>
    </li>
  );
}

export function LanPanelView(props: LanPanelViewProps) {
  const { online, supported, devices, selected } = props;
  const input = useRef<HTMLInputElement>(null);
  const chosen = devices.find((d) => d.deviceId === selected) ?? null;
  const can_send = online && supported && chosen !== null;
  const send_description = !online ? panel_texts.sendOffline : chosen ? `发送给 ${chosen.displayName} · ${chosen.platform}` : panel_texts.chooseDevice;
  return (
    <Modal title="局域网传输" description="设备间点对点直传，文件不经过服务器" size="wide" mobile="fullscreen" className="lan-panel" onClose={props.onClose}>
      <ModalBody className="lan-body">
        {!supported && <Notice tone="warning">{panel_texts.unsupported}</Notice>}
        {!online && <Notice>{panel_texts.offline}</Notice>}
        {props.devicesError !== "" && <Notice tone="danger">{props.devicesError}</Notice>}
        <section className="lan-section" aria-labelledby="lan-devices-heading">
          <h3 id="lan-devices-heading">在线设备</h3>
          {devices.length === 0 ? (
            <EmptyState
              icon={<Wifi size={22} aria-hidden="true" />}
              title="暂无可见设备"
              description={online ? "请在另一台设备打开局域网传输界面。" : "连接服务器后，这里会显示可互传的设备。"}
            />
          ) : (
            <div className="lan-devices">
              {devices.map((d) => (
                <SelectionOption
                  key={d.deviceId}
                  selected={d.deviceId === selected}
                  leading={<DeviceIcon platform={d.platform} />}
                  title={d.name}
                  description={`${d.displayName} · ${d.platform}`}
                  onClick={() => props.onSelect(d.deviceId)}
                />
              ))}
            </div>
          )}
        </section>
        <section className="lan-section lan-send" aria-labelledby="lan-send-heading">
          <div className="lan-send-copy">
            <h3 id="lan-send-heading">选择文件</h3>
            <p>{send_description}</p>
          </div>
          <Button disabled={!can_send} onClick={() => input.current?.click()}>
            <Send size={16} aria-hidden="true" />
            选择文件
          </Button>
          <input
            ref={input}
            type="file"
            multiple
            hidden
            aria-label="选择要发送的文件"
            onChange={(event) => {
              const files = [...(event.currentTarget.files ?? [])];
              event.currentTarget.value = "";
              if (files.length > 0) props.onFiles(files);
            }}
          />
        </section>
        {props.sendError !== "" && <Notice tone="danger">{props.sendError}</Notice>}
        <section className="lan-section" aria-labelledby="lan-transfers-heading">
          <h3 id="lan-transfers-heading">传输任务</h3>
          <ul className="lan-transfers" aria-label="传输记录">
            {props.transfers.map((t) => (
              <TransferRow
                key={t.id}
                transfer={t}
                device={props.deviceName(t.deviceId) ?? "对方设备"}
                onCancel={() => props.onCancel(t.id)}
                onRemove={() => props.onRemove(t.id)}
              />
            ))}
          </ul>
        </section>
      </ModalBody>
    </Modal>
  );
}
