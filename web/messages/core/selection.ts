// What the user has open: the selected conversation or request, the search, the panels and the
// alert over the chat; the selection kept across an update's reload.
import { NO_PANELS, REQUEST_PREFIX, type CoreInternals, type PanelName } from "./core-state";
import type { FriendRequests } from "./friend-requests";

export const UPDATE_SELECTION_KEY = "quorvin:update-conversation:";
export const VOICE_CALL_TEXT = "语音通话功能尚未上线，敬请期待。";
export const VIDEO_CALL_TEXT = "视频通话功能尚未上线，敬请期待。";

export class Selection {
  constructor(
    private readonly core: CoreInternals,
    private readonly requests: FriendRequests,
  ) {}

  set_selected(value: string): void {
    const s = this.core.s;
    if (value === s.selected) return;
    s.selected = value;
    // The group information belongs to the conversation it was opened for.
    if (s.panels.groupInfoOpen) s.panels = { ...s.panels, groupInfoOpen: false };
    this.core.emit();
  }

  set_search_query(value: string): void {
    if (value === this.core.s.search_query) return;
    this.core.s.search_query = value;
    this.core.emit();
  }

  set_panel(name: PanelName, open: boolean): void {
    const s = this.core.s;
    if (s.panels[name] === open) return;
    s.panels = { ...s.panels, [name]: open };
    this.core.emit();
  }

  set_call_notice(text: string): void {
    if (text === this.core.s.call_notice) return;
    this.core.s.call_notice = text;
    this.core.emit();
  }

  /** Calls are not offered yet: the alert says so (nothing in the file assistant). */
  call_action(kind: "voice" | "video"): void {
    const active = this.core.s.by_id.get(this.core.s.selected);
    if (active?.otherUser?.isFileAssistant) return;
    this.set_call_notice(kind === "video" ? VIDEO_CALL_TEXT : VOICE_CALL_TEXT);
  }

  /** Keeps the selection for the page that an update reload brings up. */
  save_for_update(): void {
    this.core.deps.storage?.setItem(UPDATE_SELECTION_KEY + this.core.session.user.id, this.core.s.selected);
  }

  /** The selection an update reload kept, taken out of storage ("" when none). */
  take_saved(): string {
    const storage = this.core.deps.storage;
    if (!storage) return "";
    const key = UPDATE_SELECTION_KEY + this.core.session.user.id;
    try {
      const value = storage.getItem(key);
      storage.removeItem(key);
      return value ?? "";
    } catch {
      return "";
    }
  }

  /** A notification was opened: select its conversation or request, loading it when missing. */
  async open(id: string): Promise<void> {
    const core = this.core;
    const s = core.s;
    core.deps.onNotificationOpen?.(id);
    s.search_query = "";
    s.panels = { ...NO_PANELS };
    s.selected = id;
    const is_request = id.startsWith(REQUEST_PREFIX);
    if (!is_request) s.entry_request += 1;
    core.emit();
    const present = () => (is_request ? this.requests.ids.has(id.slice(REQUEST_PREFIX.length)) : core.is_listed(id));
    if (present()) return;
    const loader = is_request ? this.requests.loader : core.conversation_loader;
    try {
      await (s.listed.has(id) ? loader.ensure() : loader.request());
    } catch {
      // The loader's own status shows the failure.
    }
    if (!core.disposed && s.selected === id && !present()) {
      s.selected = "";
      core.emit();
    }
  }
}
