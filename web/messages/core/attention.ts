// Whether the user sees the chat (the shell's lock and cover inputs, the panels) and looks at a
// conversation, and whether a notification may still be shown for what arrived.
import type { NotificationRequestLike } from "../model/chat-core-seams";
import { is_recalled, seq_compare } from "../model/records";
import { REQUEST_PREFIX, type ChatInputs, type CoreInternals } from "./core-state";

export class Attention {
  constructor(
    private readonly core: CoreInternals,
    /** The pending friend requests' ids. */
    private readonly request_ids: () => ReadonlySet<string>,
  ) {}

  set_inputs(inputs: ChatInputs): void {
    const core = this.core;
    const before = core.s.inputs;
    core.s.inputs = inputs;
    if (before.locked !== inputs.locked || before.conversationObscured !== inputs.conversationObscured) core.emit();
    core.update_group_counts();
    // Unlocked with the channel up: failed sends are tried again.
    if (before.locked && !inputs.locked && core.s.online) core.operations.retry_tick(true);
  }

  /** The conversation is viewed while the app is unlocked and no panel covers it. */
  is_viewed(): boolean {
    const { s, deps } = this.core;
    if (s.inputs.locked || s.inputs.conversationObscured || deps.isLocked()) return false;
    return !Object.values(s.panels).some(Boolean);
  }

  /**
   * The user looks at the conversation: it is selected, the page visible and focused, the app
   * unlocked, and nothing covers the chat (a settings or profile page, a panel, an overlay).
   */
  is_looking(conversation_id: string): boolean {
    if (!this.is_viewed()) return false;
    return this.core.s.selected === conversation_id && (this.core.deps.events?.active?.() ?? false);
  }

  /** The selected conversation while the user looks at it. */
  viewing(): string | null {
    const selected = this.core.s.selected;
    return selected !== "" && this.is_looking(selected) ? selected : null;
  }

  /** Whether a notification may still be shown or kept. */
  should_notify(request: NotificationRequestLike, focus_check: boolean): boolean {
    const core = this.core;
    const id = request.conversationId;
    if (focus_check && this.is_looking(id)) return false;
    if (id.startsWith(REQUEST_PREFIX)) return this.request_ids().has(id.slice(REQUEST_PREFIX.length));
    if (core.is_muted(id) || core.s.removed.has(id)) return false;
    if (core.seams.deleted.has(id, request.id)) return false;
    if (request.messageSeq !== undefined && seq_compare(request.messageSeq, core.read_mark(id)) <= 0) return false;
    const live = (core.s.live.get(id) ?? []).find((m) => m.id === request.id);
    return !(live && is_recalled(live));
  }

  /** Hands a notification to the controller unless muted (requests excepted) or notifications are off. */
  deliver(request: NotificationRequestLike): void {
    const notifications = this.core.seams.notifications;
    if (!request.conversationId.startsWith(REQUEST_PREFIX) && this.core.is_muted(request.conversationId)) return;
    if (!notifications.enabled()) return;
    notifications.notify(request);
  }
}
