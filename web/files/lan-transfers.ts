// The page-wide list of direct transfers between the user's own devices. Empty until the
// direct-transfer views produce records; readers (the app lock, the update check) subscribe.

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
}

/** A transfer that is connecting or moving data, or an offer of ours still waiting for the peer. */
export function lan_transfer_active(transfer: Pick<LanTransfer, "status" | "outgoing">): boolean {
  return transfer.status === "连接中" || transfer.status === "传输中" || (transfer.outgoing && transfer.status === "等待接收");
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
