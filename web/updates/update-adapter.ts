// How the update notice reaches an updater. The desktop adapter is one shell command per
// operation; a rejected command rejects with the shell's text.
import { Channel, invoke } from "../bridge/native-bridge";
import type { Manifest, UpdateProgress, UpdateStatus } from "./manifest";

export interface UpdateAdapter {
  status(): Promise<UpdateStatus>;
  check(): Promise<Manifest>;
  download(on_progress: (progress: UpdateProgress) => void): Promise<void>;
  /** The shell switches the bundle and reloads the page. */
  apply(): Promise<void>;
  healthy(resVersion: string): Promise<void>;
  download_installer(on_progress: (progress: UpdateProgress) => void): Promise<void>;
  open_installer(): Promise<void>;
  /** Missing counts as true. */
  supportsResourceUpdate?: boolean;
  /** Missing counts as true. */
  requireInstallerUpdate?: boolean;
}

async function with_progress(command: string, on_progress: (progress: UpdateProgress) => void): Promise<void> {
  const channel = new Channel<UpdateProgress>(on_progress);
  try {
    await invoke(command, { onProgress: channel });
  } finally {
    channel.close();
  }
}

export const desktop_update_adapter: UpdateAdapter = {
  status: () => invoke<UpdateStatus>("update_status"),
  check: () => invoke<Manifest>("update_check"),
  download: (on_progress) => with_progress("update_download", on_progress),
  apply: async () => void (await invoke("update_apply")),
  healthy: async (resVersion) => void (await invoke("update_healthy", { resVersion })),
  download_installer: (on_progress) => with_progress("update_download_installer", on_progress),
  open_installer: async () => void (await invoke("update_open_installer")),
};
