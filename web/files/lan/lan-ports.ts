// What direct transfers use of the platform: a peer connection with one data channel (the
// browser's RTCPeerConnection or the shell's, in the subset used here), the staging directory,
// the real-time client's signals, timers and the save link.

export interface LanDescription {
  type: "offer" | "answer";
  sdp: string;
}

export interface LanIceCandidate {
  toJSON(): RTCIceCandidateInit;
}

export interface LanChannel {
  readonly label: string;
  readonly readyState: string;
  binaryType: string;
  onopen: ((event?: unknown) => void) | null;
  onclose: ((event?: unknown) => void) | null;
  onerror: ((event?: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  send(data: string | ArrayBuffer): void;
  close(): void;
}

export interface LanPeer {
  readonly connectionState: string;
  readonly localDescription: { sdp: string } | null;
  onicecandidate: ((event: { candidate: LanIceCandidate | null }) => void) | null;
  onconnectionstatechange: ((event?: unknown) => void) | null;
  ondatachannel: ((event: { channel: LanChannel }) => void) | null;
  createDataChannel(label: string, options: { ordered: boolean }): LanChannel;
  createOffer(): Promise<LanDescription>;
  createAnswer(): Promise<LanDescription>;
  setLocalDescription(description: LanDescription): Promise<void>;
  setRemoteDescription(description: LanDescription): Promise<void>;
  addIceCandidate(candidate: RTCIceCandidateInit): Promise<void>;
  close(): void;
}

/** Builds a peer connection with the given ICE servers (always none). */
export type LanPeerFactory = (config: { iceServers: [] }) => LanPeer;

export interface LanSignal {
  conversationId: string;
  targetDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export interface LanSignalClient {
  web_rtc_signal(signal: LanSignal): void;
}

/** A staged file being written. */
export interface LanStagedWriter {
  write(bytes: Uint8Array): Promise<void>;
  close(): Promise<void>;
  abort(): Promise<void>;
}

/** The origin-private directory `quorvin-lan`. */
export interface LanStaging {
  create(name: string): Promise<LanStagedWriter>;
  file(name: string): Promise<Blob>;
  remove(name: string): Promise<void>;
  list(): Promise<string[]>;
  /** Quota and usage of the origin's storage, or null when the browser cannot tell. */
  estimate(): Promise<{ quota: number; usage: number } | null>;
}

export interface LanTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}
