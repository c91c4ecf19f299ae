// One direct transfer in flight: its peer connection and data channel, the signalling state, the
// bytes moved and the digest over them, and what it reads from or writes to.
import { incremental_blake3, type Blake3Hasher } from "../../service/keys/incremental-blake3";
import type { LanChannel, LanPeer, LanStagedWriter } from "./lan-ports";
import type { LanOffer } from "./lan-rules";

/** The file being sent: a page `File`, or anything that reads slices the same way. */
export interface LanFile {
  readonly name: string;
  readonly size: number;
  readonly type: string;
  slice(start: number, end: number): { arrayBuffer(): Promise<ArrayBuffer> };
}

export interface Session {
  id: string;
  device: string;
  outgoing: boolean;
  offer: LanOffer;
  peer: LanPeer;
  remoteSdp: string;
  /** The remote description is set: candidates go straight to the connection. */
  hasRemote: boolean;
  /** The sender took an answer (later ones are ignored). */
  answered: boolean;
  early: RTCIceCandidateInit[];
  local: RTCIceCandidateInit[];
  descriptionSent: boolean;
  /** Bytes received and written (receiver) or acknowledged (sender). */
  bytes: number;
  writing: boolean;
  hasher: Blake3Hasher;
  /** When the data channel opened; null until then. */
  openedAt: number | null;
  timer: unknown;
  channel: LanChannel | null;
  entry: string | null;
  writer: LanStagedWriter | null;
  /** The sender's expected acknowledgement (offset + length of the last piece). */
  expected: number | null;
  waiter: (() => void) | null;
  complete: boolean;
  file: LanFile | null;
}

export function new_session(id: string, device: string, offer: LanOffer, outgoing: boolean, peer: LanPeer): Session {
  return {
    id,
    device,
    outgoing,
    offer,
    peer,
    remoteSdp: "",
    hasRemote: false,
    answered: false,
    early: [],
    local: [],
    descriptionSent: false,
    bytes: 0,
    writing: false,
    hasher: incremental_blake3(),
    openedAt: null,
    timer: null,
    channel: null,
    entry: null,
    writer: null,
    expected: null,
    waiter: null,
    complete: false,
    file: null,
  };
}
