// The shell's side of the remembered login, the device id and the device name.
import { invoke } from "../../bridge/native-bridge";
import { is_remembered_login, type RememberedLogin, type SessionStore } from "./session-store";
import { uuid_v4 } from "../../bridge/uuid";

/** The credential-store entry behind the remembered login. */
export const credential_store_adapter: SessionStore = {
  async load(): Promise<RememberedLogin | null> {
    const text = await invoke<string | null>("load_login_credential", {});
    if (typeof text !== "string" || text === "") return null;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      value = null;
    }
    if (is_remembered_login(value)) {
      return { refreshToken: value.refreshToken, sessionId: value.sessionId, rememberedUntil: value.rememberedUntil };
    }
    // A malformed entry is removed so it cannot block later starts.
    await invoke("clear_login_credential", {});
    return null;
  },
  async save(record: RememberedLogin | null): Promise<void> {
    if (record === null) {
      await invoke("clear_login_credential", {});
      return;
    }
    const { refreshToken, sessionId, rememberedUntil } = record;
    await invoke("save_login_credential", { value: JSON.stringify({ refreshToken, sessionId, rememberedUntil }) });
  },
};

export const device_id_storage_key = "quorvin-native-device-id";

/** This installation's device id, created on first use; nothing when local storage fails. */
export function native_device_id(): string | null {
  try {
    const stored = localStorage.getItem(device_id_storage_key);
    if (stored) return stored;
    const created = uuid_v4();
    localStorage.setItem(device_id_storage_key, created);
    return created;
  } catch {
    return null;
  }
}

function user_agent(): string {
  return typeof navigator === "undefined" ? "" : navigator.userAgent;
}

export function is_mac_user_agent(): boolean {
  return /mac/i.test(user_agent());
}

/** The computer's readable name for the sign-in; a fallback when the shell cannot tell. */
export async function login_device_name(): Promise<string> {
  try {
    const name = await invoke<string>("get_device_name", {});
    if (typeof name === "string" && name) return name;
  } catch {
    // The fallback below.
  }
  return is_mac_user_agent() ? "Mac (未知主机)" : "Linux (未知主机)";
}

/** The platform the sign-in reports for this desktop program, which runs on Linux. */
export function login_platform(): "LINUX" | "MACOS" {
  return is_mac_user_agent() ? "MACOS" : "LINUX";
}
