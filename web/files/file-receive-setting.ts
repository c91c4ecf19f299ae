// Whether files other than pictures, audio and video are refused; per user in localStorage, on
// unless "false" was stored, kept in memory for the session when storage fails.

export const block_file_receive_key = (user_id: string) => `quorvin-block-file-receive:${user_id}`;

const in_memory = new Map<string, boolean>();

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function block_file_receive(user_id: string): boolean {
  const key = block_file_receive_key(user_id);
  const kept = in_memory.get(key);
  if (kept !== undefined) return kept;
  try {
    return storage()?.getItem(key) !== "false";
  } catch {
    return true;
  }
}

export function set_block_file_receive(user_id: string, on: boolean): void {
  const key = block_file_receive_key(user_id);
  try {
    const store = storage();
    if (!store) throw new Error("localStorage is unavailable");
    store.setItem(key, on ? "true" : "false");
    in_memory.delete(key);
  } catch {
    in_memory.set(key, on);
  }
}
