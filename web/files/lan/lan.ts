// The page's one direct-transfer manager and the calls the chat core and the panel make.
import { uuid_v4 } from "../../bridge/uuid";
import { set_lan_transfers } from "../lan-transfers";
import { LanManager, type LanFile, type LanIncomingSignal } from "./lan-manager";
import type { LanPeer, LanPeerFactory, LanSignalClient } from "./lan-ports";
import { SAVE_URL_LIFETIME_MS } from "./lan-rules";
import { opfs_staging, staging_supported } from "./lan-staging";

/** The engine's own peer connections, where the page has them. */
function browser_peer_factory(): LanPeerFactory | null {
  const engine = (globalThis as { RTCPeerConnection?: new (config: RTCConfiguration) => unknown }).RTCPeerConnection;
  return engine ? (config) => new engine(config) as LanPeer : null;
}

/** Where peer connections come from, once known; until then the engine's own, if any. */
let peer_source: Promise<LanPeerFactory | null> | null = null;
let peer_factory: LanPeerFactory | null = browser_peer_factory();

/**
 * The shell hands in its own peer connections (or none) in place of the engine's; the answer
 * may take a call to the shell, so it is awaited once and kept.
 */
export function set_lan_peer_factory(source: () => Promise<LanPeerFactory | null> | LanPeerFactory | null): void {
  const pending = Promise.resolve()
    .then(source)
    .catch((error: unknown) => {
      console.warn("无法确认直传支持", error);
      return null;
    });
  peer_source = pending;
  void pending.then((factory) => {
    if (peer_source === pending) peer_factory = factory;
  });
}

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
  peers: () => peer_factory,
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
  const factory = peer_source ? await peer_source : peer_factory;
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
