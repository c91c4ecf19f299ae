// The key work after each sign-in: recover backups, register this device's key, migrate legacy
// file keys. It runs in the background; a failure is noted for developers and the next sign-in
// runs the whole sequence again. Only a keyring that cannot be used is the user's to mend: its
// text is handed back to be shown.
import { register_device_key, set_aside_device_key } from "./identity-key";
import { recover_key_backups } from "./key-backups";
import { migrate_file_keys } from "./key-migration";
import { CREDENTIAL_STORE_UNREADABLE, is_credential_store_error } from "../client/session-store";

export interface KeySequenceRequest {
  userId: string;
  sessionId: string;
  deviceId: string;
  /** Fires when the signed-in view closes (sign-out or another account). */
  signal: AbortSignal;
}

export const key_sequence_warning = "旧文件密钥迁移尚未完成，下次登录将继续";

/** Each step only after the previous one succeeded; never rejects. Resolves with a text for the user, if any. */
export async function sign_in_key_sequence(request: KeySequenceRequest): Promise<string | undefined> {
  const { userId, sessionId, deviceId, signal } = request;
  const options = { sessionId, signal };
  try {
    await recover_key_backups(userId, options);
    await register_device_key(options);
    await migrate_file_keys(deviceId, signal, { sessionId, userId });
  } catch (error) {
    if (signal.aborted) return undefined;
    console.warn(key_sequence_warning, error);
    if (is_credential_store_error(error)) return CREDENTIAL_STORE_UNREADABLE;
  }
  return undefined;
}

/**
 * After the user confirmed: the old key file is set aside and the whole sequence runs again, so
 * a new pair is made and registered. Rejects with the shell's text when the file stays (it still
 * opens, or the keyring is locked); resolves like `sign_in_key_sequence` otherwise.
 */
export async function renew_device_key(request: KeySequenceRequest): Promise<string | undefined> {
  await set_aside_device_key();
  return sign_in_key_sequence(request);
}
