// The interface's half of the desktop notifications: binds the login session to the shell's
// notification state, forwards the privacy flag, turns requests into toasts, keeps the shell's
// list in step with what has been read and opens a conversation when a toast is activated.
// Every command goes through one serial queue; every staleness test is made inside the queued
// step, just before the command is sent. Neither `notify` nor `sync_unread` ever rejects.
import type { Platform } from "../bridge/platform";
import { notifications_suspend_event } from "../service/client/events";

export const notification_ready_event = "quorvin-desktop-notification-ready";
export const notification_error_event = "quorvin-desktop-notification-error";
export const open_conversation_event = "open-notification-conversation";
const RETRY_DELAY_MS = 5_000;

export interface NotificationRequest {
  id: string;
  conversationId: string;
  title: string;
  body: string;
  unreadCount?: number;
  messageSeq?: string;
}

export interface NotificationUnread {
  id: string;
  lastReadSeq: string;
  unreadCount: number;
}

/** What the controller reads at the moment of use, never a copy taken earlier. */
export interface ControllerInputs {
  platform: Platform;
  sessionId: string;
  hideContent: boolean;
  onOpen: (conversationId: string) => void;
  enabled: boolean;
  shouldShow: (request: NotificationRequest, focused: boolean) => boolean;
  viewing: () => string | null;
}

export interface ControllerDeps {
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  listen: (event: string, handler: (event: { payload: unknown }) => void) => Promise<() => void>;
  isFocused: () => Promise<boolean>;
  documentHasFocus: () => boolean;
  now: () => number;
  uuid: () => string;
  /** Where the page events are raised and the suspend event is heard. */
  events: EventTarget;
  queue?: NotificationCallQueue;
  log?: { error: (text: string, error: unknown) => void; warn: (text: string, error: unknown) => void };
}

/** One chain for every notification command: a call starts when the previous one settled. */
export class NotificationCallQueue {
  #tail: Promise<unknown> = Promise.resolve();

  run<T>(step: () => Promise<T>): Promise<T> {
    const result = this.#tail.then(step);
    this.#tail = result.catch(() => {});
    return result;
  }
}

/** The page's one queue: controllers of one page (a StrictMode remount too) share it. */
export const notification_call_queue = new NotificationCallQueue();

interface Binding {
  token: string;
  sessionId: string;
  ready: Promise<void>;
  failed: boolean;
  retryAt: number;
  current: boolean;
  unlisten: (() => void) | null;
}

const console_log = {
  error: (text: string, error: unknown) => console.error(text, error),
  warn: (text: string, error: unknown) => console.warn(text, error),
};

export class NotificationController {
  #deps: ControllerDeps;
  #inputs: () => ControllerInputs;
  #queue: NotificationCallQueue;
  #log: NonNullable<ControllerDeps["log"]>;
  #binding: Binding | null = null;
  #started = false;
  // (session id, switch) at the last suspend: no binding until one of them changes.
  #suspended: string | null = null;
  #hide: boolean | null = null;
  #snapshot: { conversations: NotificationUnread[]; invalid: string[] } = { conversations: [], invalid: [] };
  #generation = 0;

  constructor(deps: ControllerDeps, inputs: () => ControllerInputs) {
    this.#deps = deps;
    this.#inputs = inputs;
    this.#queue = deps.queue ?? notification_call_queue;
    this.#log = deps.log ?? console_log;
  }

  start(): void {
    if (this.#started) return;
    this.#started = true;
    this.#deps.events.addEventListener(notifications_suspend_event, this.#on_suspend);
    this.update();
  }

  /** Ends the binding for good (the signed-in interface goes away). */
  stop(): void {
    if (!this.#started) return;
    this.#started = false;
    this.#deps.events.removeEventListener(notifications_suspend_event, this.#on_suspend);
    if (this.#binding) this.#end(this.#binding);
  }

  /** Brings the binding in line with the inputs; called after every change of them. */
  update(): void {
    if (!this.#started) return;
    const inputs = this.#inputs();
    const active = this.#active(inputs);
    if (this.#suspended !== null && this.#suspended !== this.#key(inputs)) this.#suspended = null;
    const binding = this.#binding;
    if (binding && (!active || binding.sessionId !== inputs.sessionId)) this.#end(binding);
    if (active && !this.#binding && this.#suspended === null) {
      this.#hide = inputs.hideContent;
      this.#create(inputs.sessionId);
      return;
    }
    if (this.#binding && this.#hide !== inputs.hideContent) {
      this.#hide = inputs.hideContent;
      this.#send_privacy(this.#binding);
    }
  }

  notify = async (request: NotificationRequest): Promise<void> => {
    const binding = this.#binding;
    if (!binding || !this.#live(binding)) return;
    try {
      if (binding.failed) {
        if (this.#deps.now() < binding.retryAt) return;
        this.#initialize(binding);
      }
      await binding.ready;
      await this.#queue.run(async () => {
        if (!this.#live(binding)) return;
        let focused: boolean;
        try {
          focused = await this.#deps.isFocused();
        } catch {
          focused = this.#deps.documentHasFocus();
        }
        const inputs = this.#inputs();
        if (!this.#live(binding) || !inputs.shouldShow(request, focused)) return;
        const count = this.#count(request);
        const notification: Record<string, unknown> = {
          id: request.id,
          conversationId: request.conversationId,
          sessionId: binding.token,
          title: request.title,
          body: inputs.hideContent ? `收到了${count}条消息` : request.body,
          unreadCount: count,
        };
        if (request.messageSeq !== undefined) notification.messageSeq = request.messageSeq;
        await this.#deps.invoke("show_message_notification", { notification, viewingConversationId: inputs.viewing() });
      });
    } catch (error) {
      this.#log.error("显示新消息通知失败", error);
      this.#raise(notification_error_event, binding.sessionId);
    }
  };

  sync_unread = async (conversations: NotificationUnread[], invalidMessageIds: string[]): Promise<void> => {
    this.#snapshot = { conversations, invalid: invalidMessageIds };
    const generation = ++this.#generation;
    const binding = this.#binding;
    if (!binding || !this.#live(binding)) return;
    try {
      await binding.ready;
      await this.#queue.run(async () => {
        if (!this.#live(binding) || generation !== this.#generation) return;
        await this.#deps.invoke("sync_notification_unread", { sessionId: binding.token, conversations, invalidMessageIds });
      });
    } catch (error) {
      this.#log.warn("同步桌面通知未读状态失败", error);
    }
  };

  #key(inputs: ControllerInputs): string {
    return `${inputs.enabled}\n${inputs.sessionId}`;
  }

  #active(inputs: ControllerInputs): boolean {
    return inputs.platform === "desktop" && inputs.enabled && inputs.sessionId !== "";
  }

  #live(binding: Binding): boolean {
    return binding.current && this.#binding === binding && this.#active(this.#inputs());
  }

  #count(request: NotificationRequest): number {
    const entry = this.#snapshot.conversations.find((c) => c.id === request.conversationId);
    const raw = entry ? entry.unreadCount : (request.unreadCount ?? 1);
    return Number.isFinite(raw) ? Math.max(1, Math.floor(raw)) : 1;
  }

  #raise(name: string, sessionId: string): void {
    this.#deps.events.dispatchEvent(new CustomEvent(name, { detail: { sessionId } }));
  }

  #on_suspend = (): void => {
    this.#suspended = this.#key(this.#inputs());
    if (this.#binding) this.#end(this.#binding);
  };

  #create(sessionId: string): void {
    const binding: Binding = {
      token: `${sessionId}:${this.#deps.uuid()}`,
      sessionId,
      ready: Promise.resolve(),
      failed: false,
      retryAt: 0,
      current: true,
      unlisten: null,
    };
    this.#binding = binding;
    this.#initialize(binding);
    this.#send_privacy(binding);
  }

  #initialize(binding: Binding): void {
    binding.failed = false;
    const run = async () => {
      if (!binding.unlisten) {
        const unlisten = await this.#deps.listen(open_conversation_event, ({ payload }) => this.#on_open(binding, payload));
        if (!binding.current) {
          unlisten();
          return;
        }
        binding.unlisten = unlisten;
      }
      const sent = await this.#queue.run(async () => {
        if (!this.#live(binding)) return false;
        await this.#deps.invoke("set_notification_session", { sessionId: binding.token, hideContent: this.#inputs().hideContent });
        return true;
      });
      if (sent && binding.current) this.#raise(notification_ready_event, binding.sessionId);
    };
    binding.ready = run().catch((error: unknown) => {
      binding.failed = true;
      binding.retryAt = this.#deps.now() + RETRY_DELAY_MS;
      if (binding.current) {
        this.#log.error("桌面系统通知操作失败", error);
        this.#raise(notification_error_event, binding.sessionId);
      }
      throw error;
    });
    // Callers that wait for it handle the failure; nobody else must see it unhandled.
    binding.ready.catch(() => {});
  }

  #send_privacy(binding: Binding): void {
    binding.ready
      .then(() =>
        this.#queue.run(async () => {
          if (!this.#live(binding)) return;
          await this.#deps.invoke("set_notification_privacy", { sessionId: binding.token, hideContent: this.#inputs().hideContent });
        }),
      )
      .catch((error: unknown) => {
        if (!binding.current) return;
        this.#log.error("桌面系统通知操作失败", error);
        this.#raise(notification_error_event, binding.sessionId);
      });
  }

  #end(binding: Binding): void {
    if (!binding.current) return;
    binding.current = false;
    if (this.#binding === binding) this.#binding = null;
    binding.unlisten?.();
    binding.unlisten = null;
    this.#queue.run(() => this.#deps.invoke("clear_notification_session", { sessionId: binding.token })).catch((error: unknown) => {
      this.#log.error("桌面系统通知操作失败", error);
      this.#raise(notification_error_event, binding.sessionId);
    });
  }

  #on_open(binding: Binding, payload: unknown): void {
    if (typeof payload !== "object" || payload === null) return;
    const { conversationId, sessionId } = payload as { conversationId?: unknown; sessionId?: unknown };
    if (typeof conversationId !== "string" || typeof sessionId !== "string") return;
    if (!this.#live(binding) || sessionId !== binding.token) return;
    this.#inputs().onOpen(conversationId);
  }
}
