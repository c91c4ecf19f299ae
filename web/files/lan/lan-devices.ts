// The devices the LAN panel lists: while shown and connected, every 5 seconds the device is made
// visible (signal and presence post) and the account's other visible devices are read; a round
// still running when the next is due makes that one skip, so two never overlap.
import type { LanTimers } from "./lan-ports";

export const POLL_INTERVAL_MS = 5000;
export const DEVICES_FAILED = "获取设备失败，请检查服务器连接";

export interface LanDevice {
  deviceId: string;
  name: string;
  displayName: string;
  platform: string;
}

export interface LanDeviceState {
  devices: LanDevice[];
  error: string;
}

export interface LanPollerDeps {
  setVisible(visible: boolean): void;
  postPresence(): Promise<unknown>;
  getDevices(): Promise<unknown>;
  timers: LanTimers;
  onChange(state: LanDeviceState): void;
}

/** The devices of a GET /lan/devices reply; malformed entries are left out. */
export function read_devices(reply: unknown): LanDevice[] {
  const list = (reply as { devices?: unknown } | null)?.devices;
  if (!Array.isArray(list)) throw new Error(DEVICES_FAILED);
  return list.flatMap((entry: unknown) => {
    const d = entry as Record<string, unknown> | null;
    if (!d || typeof d.deviceId !== "string" || d.deviceId === "") return [];
    const text = (value: unknown) => (typeof value === "string" ? value : "");
    return [{ deviceId: d.deviceId, name: text(d.name), displayName: text(d.displayName), platform: text(d.platform) }];
  });
}

export class LanDevicePoller {
  private state: LanDeviceState = { devices: [], error: "" };
  private online = false;
  private running = false;
  private busy = false;
  private timer: unknown = null;
  /** Counts starts and stops: a round of an earlier run changes nothing. */
  private run = 0;

  constructor(private readonly deps: LanPollerDeps) {}

  get current(): LanDeviceState {
    return this.state;
  }

  start(online: boolean): void {
    this.stop();
    this.running = true;
    this.online = online;
    this.run += 1;
    this.schedule();
    void this.round();
  }

  set_online(online: boolean): void {
    if (online === this.online) return;
    this.online = online;
    if (this.running) void this.round();
  }

  /** Closing the panel stops the rounds; the visible flag stays as it was. */
  stop(): void {
    this.running = false;
    this.run += 1;
    if (this.timer !== null) this.deps.timers.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(): void {
    const run = this.run;
    this.timer = this.deps.timers.setTimeout(() => {
      if (run !== this.run) return;
      this.schedule();
      void this.round();
    }, POLL_INTERVAL_MS);
  }

  private set(next: LanDeviceState): void {
    this.state = next;
    this.deps.onChange(next);
  }

  private async round(): Promise<void> {
    if (!this.running) return;
    if (!this.online) {
      this.deps.setVisible(false);
      this.set({ devices: [], error: "" });
      return;
    }
    if (this.busy) return;
    this.busy = true;
    const run = this.run;
    try {
      this.deps.setVisible(true);
      const reply = await this.deps.postPresence();
      if ((reply as { visible?: unknown } | null)?.visible !== true) throw new Error(DEVICES_FAILED);
      const devices = read_devices(await this.deps.getDevices());
      if (run === this.run && this.online) this.set({ devices, error: "" });
    } catch {
      if (run === this.run && this.online) this.set({ devices: this.state.devices, error: DEVICES_FAILED });
    } finally {
      this.busy = false;
    }
  }
}
