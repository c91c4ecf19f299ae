// The LAN panel's texts and how a transfer record reads.
import type { LanTransfer } from "../lan-transfers";
import { STATUS } from "./lan-rules";

export const panel_texts = {
  unsupported: "当前环境不支持直传或流式存储，请使用 HTTPS 和新版浏览器。",
  offline: "等待服务器连接…",
  chooseDevice: "先选择一台设备",
  sendOffline: "连接服务器后才能发送",
  sendFailed: "无法开始传输",
  saveHint: "已接收到浏览器临时存储，点击保存导出。移除记录会清理临时文件。",
} as const;

const FINAL = new Set<string>([STATUS.done, STATUS.cancelled, STATUS.failed]);

export const transfer_final = (status: string) => FINAL.has(status);

/** "status · transferred / size", with " · speed/s" while moving. */
export function transfer_line(transfer: Pick<LanTransfer, "status" | "transferred" | "size" | "speed">, size_text: (bytes: number) => string): string {
  const line = `${transfer.status} · ${size_text(transfer.transferred)} / ${size_text(transfer.size)}`;
  return transfer.status === STATUS.moving ? `${line} · ${size_text(transfer.speed)}/s` : line;
}

/** The failure text of a send: its own message, else the general one. */
export function send_failure_text(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return message !== "" ? message : panel_texts.sendFailed;
}
