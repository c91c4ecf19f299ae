// The page's one direct-transfer manager and the calls the chat core and the panel make.
import { uuid_v4 } from "../../bridge/uuid";
import { set_lan_transfers } from "../lan-transfers";
import { LanManager, type LanFile, type LanIncomingSignal } from "./lan-manager";
import { current_lan_peer_factory, settled_lan_peer_factory } from "./lan-peers";
import type { LanSignalClient } from "./lan-ports";
import { SAVE_URL_LIFETIME_MS } from "./lan-rules";
import { opfs_staging, staging_supported } from "./lan-staging";

export { set_lan_peer_factory } from "./lan-peers";

/** Offers a staged file through a download link; the link's address lives a minute. */
function save_with_link(file: Blob, name: string): void {
  const url = URL.createObjectURL(file);
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.rel = "noopener";
  link.style.display = "none";
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), SAVE_URL_LIFETIME_MS);
}

const manager = new LanManager({
  peers: current_lan_peer_factory,
  staging: opfs_staging,
  timers: { setTimeout: (callback, ms) => setTimeout(callback, ms), clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>) },
  now: () => Date.now(),
  uuid: uuid_v4,
  publish: set_lan_transfers,
  save: save_with_link,
  log: (message, error) => console.warn(message, error),
});

/** Whether direct transfers can run here: peer connections and a staging directory. */
export async function lan_supported(): Promise<boolean> {
  const factory = await settled_lan_peer_factory();
  return factory !== null && staging_supported();
}

export const send_lan_file = (file: LanFile, device_id: string) => manager.send_file(file, device_id);
export const accept_lan_transfer = (id: string) => manager.accept(id);
export const cancel_lan_transfer = (id: string) => manager.cancel(id);
export const remove_lan_transfer = (id: string) => manager.remove(id);
export const handle_lan_signal = (signal: LanIncomingSignal) => manager.handle_signal(signal);
export const set_lan_realtime_client = (client: LanSignalClient | null) => manager.set_realtime_client(client);
export const set_lan_visibility = (visible: boolean) => manager.set_visibility(visible);
export const reset_lan_transfers = () => manager.reset();
export const sweep_lan_staging = () => manager.sweep();
