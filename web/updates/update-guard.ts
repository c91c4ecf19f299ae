// Whether an interface update must wait, and what is saved before one: a leading blocker's own
// reason first (the recorder, which also holds a busy token), then busy operations, then
// transfers, then the blockers registered by the composer, the chat core and the drafts.
import { lan_transfer_holds_update, lan_transfer_list, type LanTransfer } from "../files/lan-transfers";
import { has_busy_operation, transfer_status_active, transfer_status_list, type TransferStatus } from "../files/transfer-status";

export interface UpdateBlocker {
  /** The reason the update must wait, or null. */
  check(): string | null;
  /** Runs before the update, once no blocker has a reason. */
  save?(): void;
  /** Its reason comes before the generic busy one: it names what holds the busy token. */
  leading?: boolean;
}

/** What the guard reads of a direct transfer between the user's own devices. */
export type DirectTransferEntry = Pick<LanTransfer, "status" | "outgoing" | "unsaved">;

export const BUSY_REASON = "有正在处理的操作，请完成后更新";
export const TRANSFER_REASON = "文件传输尚未结束，请完成或取消后更新";

export interface GuardSources {
  busy(): boolean;
  transfers(): readonly TransferStatus[];
  /** The direct transfers. */
  direct(): readonly DirectTransferEntry[];
}

export class UpdateGuard {
  private readonly blockers = new Set<UpdateBlocker>();

  constructor(private readonly sources: GuardSources) {}

  /** Registers a blocker; answers its removal. */
  register(blocker: UpdateBlocker): () => void {
    this.blockers.add(blocker);
    return () => void this.blockers.delete(blocker);
  }

  reason(): string | null {
    for (const blocker of this.blockers) {
      const reason = blocker.leading ? blocker.check() : null;
      if (reason) return reason;
    }
    if (this.sources.busy()) return BUSY_REASON;
    const transferring =
      this.sources.transfers().some(transfer_status_active) ||
      this.sources.direct().some(lan_transfer_holds_update);
    if (transferring) return TRANSFER_REASON;
    for (const blocker of this.blockers) {
      const reason = blocker.leading ? null : blocker.check();
      if (reason) return reason;
    }
    return null;
  }

  /** Fails with the reason when there is one; otherwise runs every save step. */
  prepare(): void {
    const reason = this.reason();
    if (reason) throw new Error(reason);
    for (const blocker of [...this.blockers]) blocker.save?.();
  }
}

const guard = new UpdateGuard({ busy: has_busy_operation, transfers: transfer_status_list, direct: lan_transfer_list });

export const register_update_blocker = (check: () => string | null, save?: () => void, options: { leading?: boolean } = {}) =>
  guard.register({ check, ...(save ? { save } : {}), ...(options.leading ? { leading: true } : {}) });
export const update_block_reason = () => guard.reason();
export const prepare_for_update = () => guard.prepare();
