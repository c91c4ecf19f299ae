// The signals of direct transfers over the real-time channel: presence, descriptions and ICE
// candidates (held until the description they follow is sent or set), cancel.
import type { LanSignalClient } from "./lan-ports";
import { LAN_CONVERSATION_ID } from "./lan-rules";
import type { Session } from "./lan-session";

/** A received "webrtc" notice. */
export interface LanIncomingSignal {
  conversationId: string;
  targetDeviceId: string;
  senderDeviceId: string;
  transferId: string;
  kind: string;
  payload: string;
}

export class LanSignals {
  client: LanSignalClient | null = null;

  constructor(private readonly log: (message: string, error: unknown) => void) {}

  send(session: Session, kind: string, payload: string): void {
    if (kind === "offer" || kind === "answer") session.descriptionSent = true;
    this.client?.web_rtc_signal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: session.device, transferId: session.id, kind, payload });
  }

  /** "cancel" for an offer no session was made for. */
  refuse(device: string, transfer_id: string): void {
    this.client?.web_rtc_signal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: device, transferId: transfer_id, kind: "cancel", payload: "" });
  }

  presence(visible: boolean): void {
    this.client?.web_rtc_signal({ conversationId: LAN_CONVERSATION_ID, targetDeviceId: "", transferId: "", kind: "presence", payload: visible ? "visible" : "hidden" });
  }

  /** A local candidate: sent once the description went out, kept until then. */
  local_candidate(session: Session, candidate: RTCIceCandidateInit): void {
    if (session.descriptionSent) this.send(session, "candidate", JSON.stringify(candidate));
    else session.local.push(candidate);
  }

  flush_local(session: Session): void {
    for (const candidate of session.local.splice(0)) this.send(session, "candidate", JSON.stringify(candidate));
  }

  add_early(session: Session): void {
    for (const candidate of session.early.splice(0)) this.add_candidate(session, candidate);
  }

  add_candidate(session: Session, candidate: RTCIceCandidateInit): void {
    // A candidate the engine refuses is one route fewer; the others may still connect.
    session.peer.addIceCandidate(candidate).catch((error: unknown) => this.log("无法添加直传候选地址", error));
  }
}
