// Where the direct transfers' peer connections come from. Kept apart from the transfer manager
// so the start of the page can hand in the shell's connections without loading the manager.
import type { LanPeer, LanPeerFactory } from "./lan-ports";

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

/** The factory known now (the engine's until the shell's answer is in). */
export function current_lan_peer_factory(): LanPeerFactory | null {
  return peer_factory;
}

/** The factory once the shell's answer, if one was asked for, is in. */
export async function settled_lan_peer_factory(): Promise<LanPeerFactory | null> {
  return peer_source ? await peer_source : peer_factory;
}
