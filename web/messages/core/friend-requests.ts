// The incoming friend requests of a session: loaded with retries, each new one announced once
// (reminder, sound, notification), the answers to them, and the ones being answered kept
// selectable meanwhile.
import { type ContactRequestRecord } from "../model/records";
import { parse_contact_requests } from "../model/validate";
import { request_sound, request_sound_key, REQUEST_BODY_FALLBACK } from "./notice-rules";
import { RetryingLoader, type Sleep } from "./retrying-loader";
import { REQUEST_PREFIX, SEEN_LIMIT, UNREAD_CHANGED_EVENT, type CoreInternals, type LoadStatus } from "./core-state";

export class FriendRequests {
  list: ContactRequestRecord[] = [];
  ids = new Set<string>();
  /** Every id announced or listed (the unread hand-off counts them); at most 2,000 kept. */
  seen = new Set<string>();
  responding = new Set<string>();
  revision = 0;
  load: LoadStatus = "loading";
  ready = false;
  private committed = false;
  readonly loader: RetryingLoader<ContactRequestRecord[]>;

  constructor(
    private readonly core: CoreInternals,
    options: { delays?: readonly number[]; sleep?: Sleep },
  ) {
    this.loader = new RetryingLoader({
      ...options,
      load: async (signal) => parse_contact_requests(await core.deps.get("/contact-requests?scope=incoming", signal)),
      commit: (requests) => this.commit(requests),
      onError: () => {
        this.load = "error";
        core.emit();
      },
    });
  }

  private commit(requests: ContactRequestRecord[]): void {
    this.revision += 1;
    const ids = new Set(requests.map((r) => r.id));
    const unseen = requests.filter((r) => !this.seen.has(r.id));
    for (const r of unseen) this.remember(r.id, ids);
    const announce = this.committed && unseen.length > 0;
    this.committed = true;
    this.list = requests;
    this.ids = ids;
    if (announce) {
      this.announce(unseen);
      this.core.seams.requestNotifier.announce(unseen);
    }
    this.load = "ready";
    this.ready = true;
    if (this.core.s.selected.startsWith(REQUEST_PREFIX)) {
      const id = this.core.s.selected.slice(REQUEST_PREFIX.length);
      if (!ids.has(id) && !this.responding.has(id)) this.core.s.selected = "";
    }
    this.core.emit();
    this.core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
  }

  /** New requests after the first commit: the reminder, a sound when looking or with notifications off, a notification unless looking. */
  private announce(unseen: ContactRequestRecord[]): void {
    const notifications = this.core.seams.notifications;
    const own = this.core.session.user.id;
    for (const r of unseen) {
      notifications.remind();
      const conversation_id = REQUEST_PREFIX + r.id;
      const looking = this.core.is_looking(conversation_id);
      const sound = request_sound(looking, notifications.enabled());
      if (sound) this.core.seams.sounds.play(sound, request_sound_key(own, r.id));
      if (looking) continue;
      this.core.deliver_notification({
        id: r.id,
        conversationId: conversation_id,
        title: r.user.displayName,
        body: r.message || REQUEST_BODY_FALLBACK,
        unreadCount: 1,
      });
    }
  }

  private remember(id: string, pending: ReadonlySet<string>): void {
    if (this.seen.size >= SEEN_LIMIT) {
      for (const old of this.seen) {
        if (!pending.has(old)) {
          this.seen.delete(old);
          break;
        }
      }
    }
    this.seen.add(id);
  }

  /**
   * Accepts or declines a request. Its selection survives reloads meanwhile; an accepted selected
   * request gives way to the new direct conversation. Whatever the outcome, the requests and the
   * conversations are loaded again and the contacts revision moves on; a failure rejects.
   */
  async respond(request_id: string, accept: boolean): Promise<void> {
    const core = this.core;
    this.set_responding(request_id, true);
    try {
      const path = `/contact-requests/${encodeURIComponent(request_id)}/${accept ? "accept" : "decline"}`;
      const reply = await core.service(path, { method: "POST" });
      this.loader.invalidate();
      core.conversation_loader.invalidate();
      this.drop(request_id);
      if (!core.disposed && core.s.selected === REQUEST_PREFIX + request_id) {
        const conversation_id = (reply as { conversationId?: unknown } | null)?.conversationId;
        if (accept && typeof conversation_id === "string" && conversation_id !== "") {
          core.deps.onNotificationOpen?.(conversation_id);
          core.s.selected = conversation_id;
          core.s.entry_request += 1;
        } else {
          core.s.selected = "";
        }
        core.emit();
      }
      core.deps.events?.dispatch(UNREAD_CHANGED_EVENT);
    } finally {
      this.set_responding(request_id, false);
      if (!core.disposed) core.refresh_contacts();
    }
  }

  /** Takes an answered request out of the pending set and the list at once. */
  drop(id: string): void {
    if (!this.ids.has(id)) return;
    const ids = new Set(this.ids);
    ids.delete(id);
    this.ids = ids;
    this.list = this.list.filter((r) => r.id !== id);
    this.core.emit();
  }

  /** Marks a request as being answered (or no longer); a selection of it survives reloads meanwhile. */
  set_responding(id: string, responding: boolean): void {
    const next = new Set(this.responding);
    if (responding) next.add(id);
    else next.delete(id);
    this.responding = next;
    this.core.emit();
  }
}
