// The session start of the conversation core that this layout runs: the key sequence and the
// real-time client, behind one call site each.
import { renew_device_key, sign_in_key_sequence, type KeySequenceRequest } from "../../service/keys/key-sequence";
import { RealtimeClient, type RealtimeReceiver } from "../../service/realtime/realtime";

export type { KeySequenceRequest } from "../../service/keys/key-sequence";

/** Recovery of key backups, device-key registration and file-key migration; never rejects. Resolves with a text for the user, if any. */
export function run_key_sequence(request: KeySequenceRequest): Promise<string | void> {
  return sign_in_key_sequence(request);
}

/** After the user confirmed: the unreadable device key set aside, then the key sequence again. */
export function renew_key_sequence(request: KeySequenceRequest): Promise<string | void> {
  return renew_device_key(request);
}

/** One real-time client; `on_session_lost` runs when a refresh after a refused token finds the session gone. */
export function create_realtime_client(receiver: RealtimeReceiver, on_session_lost: () => void): RealtimeClient {
  return new RealtimeClient(receiver, { on_session_lost });
}
