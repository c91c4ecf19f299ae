// The page-wide list of direct transfers between the user's own devices, written by the transfer
// manager (files/lan/); readers (the panel, the app lock, the update check) subscribe.

export interface LanTransfer {
  id: string;
  deviceId: string;
  filename: string;
  mime: string;
  size: number;
  transferred: number;
  speed: number;
  outgoing: boolean;
  status: string;
  error: string;
  accept?: () => void;
  save?: () => void;
  /** A received file waits in staging, neither saved nor removed: a reload would strand it. */
  unsaved?: boolean;
}

/** A transfer that is connecting or moving data, or an offer of ours still waiting for the peer. */
export function lan_transfer_active(transfer: Pick<LanTransfer, "status" | "outgoing">): boolean {
  return transfer.status === "连接中" || transfer.status === "传输中" || (transfer.outgoing && transfer.status === "等待接收");
}

/** What holds an interface update back: an active transfer, or a received file not saved yet. */
export function lan_transfer_holds_update(transfer: Pick<LanTransfer, "status" | "outgoing" | "unsaved">): boolean {
  return lan_transfer_active(transfer) || transfer.unsaved === true;
}

let transfers: readonly LanTransfer[] = [];
const listeners = new Set<(list: readonly LanTransfer[]) => void>();

export function lan_transfer_list(): readonly LanTransfer[] {
  return transfers;
}

export function lan_transfer_subscribe(listener: (list: readonly LanTransfer[]) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Replaces the list (the direct-transfer manager's one writer). */
export function set_lan_transfers(next: readonly LanTransfer[]): void {
  transfers = next;
  for (const listener of [...listeners]) listener(transfers);
}
