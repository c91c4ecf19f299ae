// Jumping to a quoted message: the refusals first, then the list's focus and the page loader's
// locate (which loads the window around the message); once found in the conversation still open,
// a second focus in the next frame (the new window has been laid out by then) and the highlight.
// Opening a search hit takes the same road. Plain steps over injected pieces, so the pins bar can
// take it too.

export const LOCATE_DELETED_LOCALLY = "原消息已在本地删除，无法定位";
export const LOCATE_RECALLED = "原消息已撤回，无法定位";
export const LOCATE_FAILED = "无法定位原消息：消息可能已撤回或不可访问，请稍后重试";
export const QUOTE_HIGHLIGHT_MS = 2600;

/** The message to reach: a quote (`MessageQuote`) or anything else that names one. */
export interface LocateTarget {
  messageId: string;
  seq: string;
  recalled?: boolean;
}

export interface LocateSteps {
  clearSearchHighlight(): void;
  /** A local deletion record exists for the message. */
  deletedLocally(conversation_id: string, message_id: string): boolean;
  /** The list scrolls to the row once it exists. */
  focusMessage(message_id: string, seq: string): void;
  /** True when the message is in the window afterwards; may throw. */
  locate(conversation_id: string, message_id: string): Promise<boolean>;
  /** The conversation open now. */
  selected(): string;
  nextFrame(run: () => void): void;
  highlight(message_id: string): void;
  notice(conversation_id: string, text: string): void;
}

/** Brings the message into view and highlights it; false (with a notice) when it cannot. */
export async function locate_quote(conversation_id: string, target: LocateTarget, steps: LocateSteps): Promise<boolean> {
  steps.clearSearchHighlight();
  if (steps.deletedLocally(conversation_id, target.messageId)) {
    steps.notice(conversation_id, LOCATE_DELETED_LOCALLY);
    return false;
  }
  if (target.recalled) {
    steps.notice(conversation_id, LOCATE_RECALLED);
    return false;
  }
  steps.focusMessage(target.messageId, target.seq);
  let found = false;
  try {
    found = await steps.locate(conversation_id, target.messageId);
  } catch {
    found = false;
  }
  if (!found) {
    steps.notice(conversation_id, LOCATE_FAILED);
    return false;
  }
  if (steps.selected() !== conversation_id) return true;
  steps.nextFrame(() => {
    if (steps.selected() !== conversation_id) return;
    steps.focusMessage(target.messageId, target.seq);
    steps.highlight(target.messageId);
  });
  return true;
}

export const SEARCH_HIT_HIGHLIGHT_MS = 3000;

export interface SearchHitTarget {
  conversationId: string;
  messageId: string;
  /** The hit's seq, for a row not laid out yet ("" when unknown). */
  seq?: string;
}

export interface SearchHitSteps {
  /** Selects the conversation and loads the window around the message; the failure's text, or null. */
  open(hit: SearchHitTarget): Promise<string | null>;
  selected(): string;
  nextFrame(run: () => void): void;
  focusMessage(message_id: string, seq: string): void;
  highlight(message_id: string, ms: number): void;
  notice(conversation_id: string, text: string): void;
}

/** Opens a search hit: once located it is centred and highlighted for 3 s; a failure shows its text. */
export async function open_search_hit(hit: SearchHitTarget, steps: SearchHitSteps): Promise<string | null> {
  const failure = await steps.open(hit);
  if (failure !== null) {
    steps.notice(hit.conversationId, failure);
    return failure;
  }
  steps.nextFrame(() => {
    if (steps.selected() !== hit.conversationId) return;
    steps.focusMessage(hit.messageId, hit.seq ?? "");
    steps.highlight(hit.messageId, SEARCH_HIT_HIGHLIGHT_MS);
  });
  return null;
}

interface Timers {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

/** The message highlighted after a jump; a new one replaces it and restarts the time. */
export class MessageHighlight {
  private current: string | null = null;
  private timer: unknown = null;

  constructor(
    private readonly timers: Timers,
    private readonly changed: (message_id: string | null) => void,
    private readonly ms = QUOTE_HIGHLIGHT_MS,
  ) {}

  get id(): string | null {
    return this.current;
  }

  show(message_id: string, ms = this.ms): void {
    this.stop_timer();
    this.current = message_id;
    this.changed(message_id);
    this.timer = this.timers.setTimeout(() => {
      this.timer = null;
      this.current = null;
      this.changed(null);
    }, ms);
  }

  dispose(): void {
    this.stop_timer();
  }

  private stop_timer(): void {
    if (this.timer !== null) this.timers.clearTimeout(this.timer);
    this.timer = null;
  }
}
