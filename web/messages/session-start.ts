// The session start of the conversation core that this layout runs: the key sequence and the
// real-time client, behind one call site each.
import { register_device_key } from "../service/identity-key";
import { recover_key_backups } from "../service/key-backups";
import { RealtimeClient, type RealtimeReceiver } from "../service/realtime";

export interface KeySequenceRequest {
  userId: string;
  sessionId: string;
  deviceId: string;
  signal: AbortSignal;
}

export async function run_key_sequence(request: KeySequenceRequest): Promise<void> {
  const { userId, sessionId, signal } = request;
  try {
    await recover_key_backups(userId, { sessionId, signal });
    await register_device_key({ sessionId, signal });
  } catch (error) {
    if (!signal.aborted) console.warn("旧文件密钥迁移尚未完成，下次登录将继续", error);
  }
}

export function create_realtime_client(receiver: RealtimeReceiver, _on_session_lost: () => void): RealtimeClient {
  return new RealtimeClient(receiver);
}
