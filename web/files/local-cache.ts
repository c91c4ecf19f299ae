// The settings page's view of the local attachment cache: its size and its clearing.
import { has_native_bridge, invoke } from "../bridge/native-bridge";
import { memory_file_cache } from "./memory-file-cache";

export const DATA_CACHE_CLEARING_EVENT = "quorvin-data-cache-clearing";
export const CACHE_CLEARING_BUSY = "正在清理缓存";
export const CACHE_UNSUPPORTED = "当前平台不支持本地附件缓存管理";

let clearing = false;
let generation = 0;
let settled: Promise<void> = Promise.resolve();

export function is_cache_clearing(): boolean {
  return clearing;
}

/** Resolves once no clear runs (at once when none does); it never rejects. */
export function cache_clear_settled(): Promise<void> {
  return settled;
}

/** Bumped at the start of every clear; file operations drop results of an older generation. */
export function cache_clear_generation(): number {
  return generation;
}

/** True for the shell's answer to a command it does not have ("command x not found"). */
export function is_missing_command(error: unknown, command: string): boolean {
  const text = (error instanceof Error ? error.message : String(error)).trim();
  const name = command.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  return new RegExp(`^command\\s+(?:${name}|"${name}"|'${name}'|\`${name}\`)\\s+not\\s+found\\.?$`, "i").test(text);
}

export interface CacheCommands {
  invoke: <T>(command: string) => Promise<T>;
}

// Outside the shell there is no attachment cache to measure or clear.
const shell: CacheCommands = {
  invoke: (command) => (has_native_bridge() ? invoke(command) : Promise.reject(new Error(CACHE_UNSUPPORTED))),
};

/** The attachment cache's size in bytes, or null where the shell has no such command. */
export async function local_cache_size(_user_id: string, commands: CacheCommands = shell): Promise<number | null> {
  try {
    return Number(await commands.invoke<number>("attachment_cache_size"));
  } catch (error) {
    if (is_missing_command(error, "attachment_cache_size")) return null;
    throw error;
  }
}

/** Empties the page's decrypted files and the shell's cache; one clear at a time. */
export async function clear_local_cache(_user_id: string, commands: CacheCommands = shell): Promise<void> {
  if (clearing) throw new Error(CACHE_CLEARING_BUSY);
  clearing = true;
  generation += 1;
  let done!: () => void;
  settled = new Promise((resolve) => (done = resolve));
  try {
    window.dispatchEvent(new Event(DATA_CACHE_CLEARING_EVENT));
    memory_file_cache.empty();
    await commands.invoke<null>("clear_attachment_cache");
  } finally {
    clearing = false;
    done();
  }
}
