// The state of the login-devices dialog: the account's sessions, their loading and removal.
// Plain class over the service call and the sign-out sequence; the dialog renders its snapshot.
import { is_api_error } from "../../service/client/api-error";

export interface LoginSession {
  id: string;
  deviceName: string;
  platform: string;
  current: boolean;
  createdAt: unknown;
  expiresAt: unknown;
}

export type PlatformIcon = "globe" | "laptop" | "monitor";

const PLATFORM_LABELS: Record<string, string> = { WEB: "浏览器", WINDOWS: "Windows", MACOS: "macOS", ANDROID: "Android" };

/** "浏览器", "Windows", "macOS", "Android", or any other platform as it comes. */
export function platform_label(platform: string): string {
  return PLATFORM_LABELS[platform] ?? platform;
}

export function platform_icon(platform: string): PlatformIcon {
  return platform === "WEB" ? "globe" : platform === "MACOS" ? "laptop" : "monitor";
}

export function device_name(session: LoginSession): string {
  return session.deviceName === "" ? "未命名设备" : session.deviceName;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** The sessions of a GET /sessions reply; a reply without a list is an error. */
export function read_sessions(reply: unknown): LoginSession[] {
  const list = reply !== null && typeof reply === "object" ? (reply as { sessions?: unknown }).sessions : undefined;
  if (!Array.isArray(list)) throw new Error("no sessions list");
  return list.map((entry: unknown) => {
    const row = entry !== null && typeof entry === "object" ? (entry as Record<string, unknown>) : {};
    return {
      id: text(row.id),
      deviceName: text(row.deviceName),
      platform: text(row.platform),
      current: row.current === true,
      createdAt: row.createdAt,
      expiresAt: row.expiresAt,
    };
  });
}

export const LOAD_ERROR = "无法加载登录设备，请检查网络后重试";
export const PARTIAL_REMOVAL_ERROR = "部分会话删除失败，请检查网络后重试";
export const REMOVAL_ERROR = "删除失败，请检查网络后重试";

export interface LoginDevicesState {
  sessions: readonly LoginSession[];
  loading: boolean;
  loadError: string;
  /** The session chosen for removal. */
  chosen: LoginSession | null;
  removeAllOpen: boolean;
  busy: boolean;
  actionError: string;
}

export interface LoginDevicesDeps {
  /** GET /sessions (`method` absent) or DELETE /sessions/<id>, authenticated. */
  request(path: string, method?: "DELETE"): Promise<unknown>;
  signOut(): Promise<void>;
}

const gone = (error: unknown) => is_api_error(error) && error.status === 404;

export class LoginDevices {
  #deps: LoginDevicesDeps;
  #state: LoginDevicesState = { sessions: [], loading: true, loadError: "", chosen: null, removeAllOpen: false, busy: false, actionError: "" };
  #listeners = new Set<() => void>();
  #open = true;
  #load = 0;
  #acting = false;

  constructor(deps: LoginDevicesDeps) {
    this.#deps = deps;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): LoginDevicesState => this.#state;

  /** The dialog went away: replies that arrive later change nothing. */
  close = (): void => {
    this.#open = false;
  };

  /** Loads the list (at opening and on "重新加载"). */
  load = async (): Promise<void> => {
    this.#open = true;
    const load = ++this.#load;
    this.#set({ loading: true, loadError: "" });
    let sessions: LoginSession[] | null = null;
    try {
      sessions = read_sessions(await this.#deps.request("/sessions"));
    } catch {
      sessions = null;
    }
    if (!this.#open || load !== this.#load) return;
    this.#set(sessions ? { sessions, loading: false } : { loading: false, loadError: LOAD_ERROR });
  };

  choose = (session: LoginSession): void => {
    this.#set({ chosen: session, actionError: "" });
  };

  cancel_choice = (): void => {
    if (!this.#acting) this.#set({ chosen: null });
  };

  open_remove_all = (): void => {
    this.#set({ removeAllOpen: true, actionError: "" });
  };

  cancel_remove_all = (): void => {
    if (!this.#acting) this.#set({ removeAllOpen: false });
  };

  /** Ends every session but the current one, all at once; each success leaves the list at once. */
  remove_others = async (): Promise<void> => {
    if (this.#acting) return;
    this.#acting = true;
    this.#set({ busy: true, actionError: "" });
    try {
      const others = this.#state.sessions.filter((session) => !session.current);
      const results = await Promise.all(others.map((session) => this.#delete(session)));
      this.#set(results.every(Boolean) ? { removeAllOpen: false } : { actionError: PARTIAL_REMOVAL_ERROR });
    } finally {
      this.#acting = false;
      this.#set({ busy: false });
    }
  };

  /** Ends the chosen session; the current one is ended by signing out, without a DELETE. */
  remove_chosen = async (): Promise<void> => {
    const chosen = this.#state.chosen;
    if (this.#acting || !chosen) return;
    this.#acting = true;
    this.#set({ busy: true, actionError: "" });
    try {
      if (chosen.current) {
        await this.#deps.signOut();
        return;
      }
      if (await this.#delete(chosen)) this.#set({ chosen: null });
      else this.#set({ actionError: REMOVAL_ERROR });
    } finally {
      this.#acting = false;
      this.#set({ busy: false });
    }
  };

  /** DELETE one session; true when it is gone (404 included), and then it leaves the list. */
  async #delete(session: LoginSession): Promise<boolean> {
    try {
      await this.#deps.request(`/sessions/${encodeURIComponent(session.id)}`, "DELETE");
    } catch (error) {
      if (!gone(error)) return false;
    }
    this.#set({ sessions: this.#state.sessions.filter((one) => one !== session) });
    return true;
  }

  #set(patch: Partial<LoginDevicesState>): void {
    if (!this.#open) return;
    this.#state = { ...this.#state, ...patch };
    for (const listener of this.#listeners) listener();
  }
}
