// One chat core per signed-in session, with the page windows and the history search built beside
// it: built at the first render of a session, started and disposed by a lasting effect.
import { QueryClientContext, type QueryClient } from "@tanstack/react-query";
import { useContext, useEffect, useRef, type RefObject } from "react";
import { fetch_session_json } from "../service/client/session-requests";
import { use_lasting_effect } from "../ui/use-lasting-effect";
import { page_is_active } from "./model/notification-text";
import type { NotificationControllerApi } from "../notifications/use-notification-controller";
import { play_sound } from "../sounds/sounds";
import { ChatCore as Core } from "./core/chat-core";
import { group_roster_key, type Notifications } from "./model/chat-core-seams";
import { query_seam } from "./model/query-seam";
import { api_request } from "../service/client/api";
import { is_native_shell } from "../bridge/platform";
import { ConversationPages, OFFSCREEN_BUDGET, SHELL_OFFSCREEN_BUDGET, type MessageAnchor } from "./history/conversation-pages";
import { HistorySearch } from "./history/history-search";
import { message_is_gone } from "./menu/message-overlay";
import { store_cached_messages } from "./cache/message-cache";
import { browser_page_events, browser_session_storage } from "./model/chat-core-browser";
import type { DeletedRecordStore } from "./menu/deleted-records";
import { message_cache_seam } from "./cache/message-cache";
import { overlay_reset, overlay_seam } from "./menu/message-overlay";
import { create_realtime_client, renew_key_sequence, run_key_sequence } from "./core/session-start";
import { create_session_catch_up } from "./catch-up/session-catch-up";
import { browser_check_events, browser_check_storage } from "./catch-up/preview-checks";
import { monotonic_now, server_clock_sample, server_now } from "../service/client/clock";
import { overlay_apply, overlay_apply_retention, overlay_expired_entries, overlay_ingest, overlay_retain, overlay_subscribe } from "./menu/message-overlay";
import { remove_cached_messages, resume_file_cleanup } from "./cache/message-cache";
import { RetentionSync } from "./catch-up/retention-sync";
import { PreviewRefill } from "./catch-up/preview-refill";
import { run_deletion_passes, sync_retention } from "./catch-up/walks";
import type { ChatCoreOptions } from "./chat-core-api";
import { UploadManager } from "./uploads/upload-manager";
import { handle_lan_signal, reset_lan_transfers, set_lan_realtime_client } from "../files/lan/lan";

/** User id → display name from a cached group roster (a list of members, or an object holding one). */
function roster_names(client: QueryClient | null, session_id: string, conversation_id: string): Record<string, string> | null {
  const query = client?.getQueryCache().findAll({ queryKey: group_roster_key(session_id, conversation_id) })[0];
  const data = query?.state.data as unknown;
  const list = Array.isArray(data) ? data : (data as { members?: unknown } | undefined)?.members;
  if (!Array.isArray(list)) return null;
  const names: Record<string, string> = {};
  for (const entry of list as { userId?: unknown; id?: unknown; displayName?: unknown }[]) {
    const id = entry?.userId ?? entry?.id;
    if (typeof id === "string" && typeof entry.displayName === "string") names[id] = entry.displayName;
  }
  return names;
}

export interface SessionCore {
  /** The user and session the core belongs to (a new key builds a new core). */
  key: string;
  core: Core;
  pages: ConversationPages;
  search: HistorySearch;
  positions: Map<string, MessageAnchor>;
  /** The notification controller the core delivers to, set by the layout. */
  controller: RefObject<NotificationControllerApi | null>;
  /** The account's local deletion records, set by the layout once loaded. */
  records: RefObject<DeletedRecordStore | null>;
}

/** The chat core of the session: started once, told the layout's inputs, disposed at sign-out. */
export function use_session_core(options: ChatCoreOptions): SessionCore {
  const { auth } = options;
  // The query client holds the group rosters; a layout rendered without one (tests) has none to drop.
  const query_client = useContext(QueryClientContext) ?? null;
  const latest = useRef(options);
  latest.current = options;
  const session_key = `${auth.user.id}\n${auth.sessionId}`;

  // One core per session: built at the first render of a session key, started and disposed by the lasting effect.
  const holder = useRef<{
    key: string;
    core: Core;
    pages: ConversationPages;
    search: HistorySearch;
    positions: Map<string, MessageAnchor>;
    retention: RetentionSync;
    refill: PreviewRefill;
  } | null>(null);
  const controller = useRef<NotificationControllerApi | null>(null);
  const records = useRef<DeletedRecordStore | null>(null);
  if (!holder.current || holder.current.key !== session_key) {
    const session = { user: auth.user, deviceId: auth.deviceId, sessionId: auth.sessionId };
    // The overlay belongs to one account: a different user starts it empty.
    overlay_reset(session.user.id);
    const notifications: Notifications = {
      enabled: () => latest.current.notificationsEnabled,
      notify: (request) => void controller.current?.notify(request),
      syncUnread: (entries, invalid) => void controller.current?.syncUnread(entries, invalid),
      remind: () => latest.current.remindNotifications(),
    };
    const catch_up = create_session_catch_up({
      userId: session.user.id,
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      checks: { storage: browser_check_storage(), listen: browser_check_events },
      applyRetention: (entries) => overlay_apply_retention(entries, true),
      removeCached: (id, ids) => remove_cached_messages(id, ids, session.user.id),
      clockSample: server_clock_sample,
      serverNow: server_now,
      monotonicNow: monotonic_now,
    });
    const core = new Core({
      session,
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      realtime: (receiver) => create_realtime_client(receiver, () => latest.current.onSessionLost()),
      keyPass: (signal) => run_key_sequence({ userId: session.user.id, sessionId: session.sessionId, deviceId: session.deviceId, signal }),
      renewKey: (signal) => renew_key_sequence({ userId: session.user.id, sessionId: session.sessionId, deviceId: session.deviceId, signal }),
      isLocked: () => latest.current.isLocked(),
      onNotificationOpen: (id) => latest.current.onNotificationOpen(id),
      storage: browser_session_storage(),
      events: { ...browser_page_events(), active: () => page_is_active() },
      queries: query_client ? query_seam(query_client) : null,
      cache: message_cache_seam,
      seams: {
        overlay: overlay_seam,
        catchUp: catch_up.catchUp,
        previewChecks: catch_up.previewChecks,
        notifications,
        sounds: { install: () => () => {}, play: (kind, key) => void play_sound(kind, key, session.user.id).catch(() => {}) },
        deleted: {
          has: (conversation_id, message_id) => records.current?.has(conversation_id, message_id) ?? false,
          add: (pairs) => records.current?.add(pairs),
        },
        memberNames: (conversation_id) => roster_names(query_client, session.sessionId, conversation_id),
        directTransfer: {
          attach: (client) => {
            const signals = client?.web_rtc_signal?.bind(client);
            set_lan_realtime_client(signals ? { web_rtc_signal: signals } : null);
          },
          signal: handle_lan_signal,
        },
        uploads: (merge) =>
          new UploadManager({
            userId: session.user.id,
            sessionId: session.sessionId,
            onSent: (message) => merge(message.conversationId, [message]),
            playSound: (kind, key) => void play_sound(kind, key, session.user.id).catch(() => {}),
            log: (message, error) => console.warn(message, error),
          }),
      },
    });
    const timers = {
      setTimeout: (callback: () => void, ms: number) => setTimeout(callback, ms),
      clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    const positions = new Map<string, MessageAnchor>();
    const pages = new ConversationPages({
      userId: session.user.id,
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      conversation: (id) => core.listed_record(id),
      selected: () => core.get_snapshot().selected,
      anchors: positions,
      store: (messages) => void store_cached_messages(messages, session.user.id).catch((error) => console.warn("写入消息缓存失败", error)),
      reloadList: () => void core.reload().catch(() => {}),
      isGone: message_is_gone,
      mergeLive: (id, messages) => core.merge(id, messages),
      budget: is_native_shell() ? SHELL_OFFSCREEN_BUDGET : OFFSCREEN_BUDGET,
      ...timers,
    });
    core.attach_page_loader(pages);
    catch_up.bind({
      selected: () => core.get_snapshot().selected,
      applyDeletions: (id, ids) => core.apply_deletions(id, ids),
      merge: (id, messages) => core.merge(id, messages),
      held: (id) => [...(core.get_snapshot().liveMessages.get(id) ?? []), ...pages.items(id)],
      lastMessageId: (id) => core.listed_record(id)?.lastMessage?.id,
    });
    const search = new HistorySearch({
      post: (path, body, signal) => api_request(path, { method: "POST", body, signal, expectedSessionId: session.sessionId }),
      conversations: () => core.get_snapshot().conversations.filter((c) => core.is_listed(c.id)),
      updateLive: (id, messages) => core.refresh_held(id, messages),
      log: (message, error) => console.warn(message, error),
      ...timers,
    });
    const page_events = browser_page_events();
    const retention = new RetentionSync({
      overlay: {
        retain: overlay_retain,
        ingest: overlay_ingest,
        apply_retention: overlay_apply_retention,
        apply: overlay_apply,
        expired_entries: overlay_expired_entries,
        subscribe: overlay_subscribe,
      },
      held: () => {
        const state = core.get_snapshot();
        const live = [...state.liveMessages.values()].flat();
        return state.active ? [...live, ...pages.items(state.active.id)] : live;
      },
      conversations: () => core.get_snapshot().conversations,
      hiddenIds: () => catch_up.checks.hidden_ids(),
      applyDeletions: (id, ids) => core.apply_deletions(id, ids),
      store: (messages) => store_cached_messages(messages, session.user.id),
      syncRetention: (ids, prioritised) => sync_retention(catch_up.walks, ids, prioritised),
      deletionPasses: (ids, prioritised) => run_deletion_passes(catch_up.walks, ids, prioritised),
      fileCleanup: () => resume_file_cleanup(session.user.id),
      visible: () => typeof document === "undefined" || document.visibilityState === "visible",
      listen: (event, handler) => page_events.listen(event, handler),
      log: (message, error) => console.warn(message, error),
      ...timers,
    });
    const refill = new PreviewRefill({
      get: (path, signal) => fetch_session_json(path, session.sessionId, signal),
      merge: (id, messages) => core.merge(id, messages),
      deleted: (conversation_id, message_id) => records.current?.has(conversation_id, message_id) ?? false,
      conversations: () => core.get_snapshot().conversations,
      log: (message, error) => console.warn(message, error),
    });
    holder.current = { key: session_key, core, pages, search, positions, retention, refill };
  }
  const { core, pages: session_pages, retention, refill } = holder.current;
  use_lasting_effect(session_key, () => {
    core.start();
    retention.start();
    const refresh = () => {
      retention.refresh();
      refill.refresh();
    };
    const off_core = core.subscribe(refresh);
    const off_pages = session_pages.subscribe(refresh);
    return () => {
      off_core();
      off_pages();
      retention.dispose();
      refill.dispose();
      core.dispose();
      reset_lan_transfers();
    };
  });
  useEffect(() => {
    core.set_inputs({ directoryVisible: options.directoryVisible, conversationObscured: options.conversationObscured, locked: options.locked });
  }, [core, options.directoryVisible, options.conversationObscured, options.locked]);
  const { retention: _retention, refill: _refill, ...parts } = holder.current;
  return { ...parts, controller, records };
}
