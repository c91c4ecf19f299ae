// Where notifications need help: an iPhone or iPad browser must add the page to the home screen
// before it may push; and whether the home-screen guide was already closed in this profile.

export const GUIDE_SEEN_KEY = "quorvin-ios-install-guide-seen-v1";
export const GUIDE_DELAY_MS = 900;

export interface DeviceTraits {
  userAgent: string;
  platform: string;
  maxTouchPoints: number;
  /** `navigator.standalone`: the page was opened from the home screen. */
  standalone: boolean;
  /** The display mode is "standalone" or "fullscreen". */
  installedDisplay: boolean;
}

/** An iPhone, iPad or iPod, or an iPad that presents itself as a desktop ("MacIntel" with touch). */
export function is_ios_device(t: Pick<DeviceTraits, "userAgent" | "platform" | "maxTouchPoints">): boolean {
  return /iPhone|iPad|iPod/.test(t.userAgent) || (t.platform === "MacIntel" && t.maxTouchPoints > 1);
}

/** Safari itself, not another browser on the same engine. */
export function is_safari(user_agent: string): boolean {
  return user_agent.includes("Safari/") && !/CriOS|FxiOS|EdgiOS|OPiOS|MicroMessenger/.test(user_agent);
}

export function needs_home_screen(active: boolean, t: DeviceTraits): boolean {
  return active && is_ios_device(t) && !t.standalone && !t.installedDisplay;
}

// The marker, also remembered in memory for the page's life when storage refuses it.
let seen_in_memory = false;

export function guide_seen(storage: () => Storage | null = local_storage): boolean {
  if (seen_in_memory) return true;
  try {
    return storage()?.getItem(GUIDE_SEEN_KEY) === "true";
  } catch {
    return false;
  }
}

export function mark_guide_seen(storage: () => Storage | null = local_storage): void {
  seen_in_memory = true;
  try {
    storage()?.setItem(GUIDE_SEEN_KEY, "true");
  } catch {
    // Kept in memory only.
  }
}

function local_storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** Tests only: forgets the marker held in memory. */
export function forget_guide_seen_in_memory(): void {
  seen_in_memory = false;
}
