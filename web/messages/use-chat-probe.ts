// The test probe of the signed-in layout (test builds only): the chat state, selection, page
// windows, reported read marks, a group's cached roster and the shell's shown notifications.
import { QueryClientContext, type QueryClient } from "@tanstack/react-query";
import { useContext, useRef } from "react";
import { extend_test_probe, test_hooks_enabled } from "../bridge/test-probe";
import { has_native_bridge, listen } from "../bridge/native-bridge";
import { use_lasting_effect } from "../ui/use-lasting-effect";
import type { ChatCore as Core } from "./core/chat-core";
import type { ConversationPages } from "./history/conversation-pages";
import { page_probe_summary, probe_summary } from "./core/probe";
import { group_roster_key } from "./model/chat-core-seams";

/** Installs the probe's chat members for the session's core; removed when the session ends. */
export function use_chat_probe(session_key: string, core: Core, page_windows: ConversationPages): void {
  const queries = useRef<QueryClient | null>(null);
  queries.current = useContext(QueryClientContext) ?? null;
  use_lasting_effect(session_key, () => {
    const remove_probe = extend_test_probe({
      chat: () => probe_summary(core.get_snapshot()),
      select: (id: string) => core.set_selected(id),
      page: (id: string) => page_probe_summary(page_windows.state(id)),
      readMarks: () => Object.fromEntries(core.reported_read_marks()),
      // A snapshot loaded after the call and committed (a load in flight is loaded again).
      reload: () => core.reload(),
      // The group's roster query as the cache holds it: when its data came, and whether it is loading.
      roster: (id: string) => {
        const query = queries.current?.getQueryCache().find({ queryKey: group_roster_key(core.session.sessionId, id), exact: true });
        return query ? { updatedAt: query.state.dataUpdatedAt, fetching: query.state.fetchStatus === "fetching" } : null;
      },
    });
    const stop_listing = test_hooks_enabled() && has_native_bridge() ? probe_shown_notifications() : () => {};
    return () => {
      stop_listing();
      remove_probe();
    };
  });
}

/** Test builds: the probe's `shownNotifications` answers the ids of the shell's notification list. */
function probe_shown_notifications(): () => void {
  let ids: string[] = [];
  let unlisten: (() => void) | null = null;
  let stopped = false;
  const remove = extend_test_probe({ shownNotifications: () => ids });
  listen<unknown>("message-notifications-updated", ({ payload }) => {
    ids = Array.isArray(payload) ? payload.map((n) => String((n as { id?: unknown } | null)?.id ?? "")) : [];
  }).then(
    (stop) => (stopped ? stop() : (unlisten = stop)),
    () => {},
  );
  return () => {
    stopped = true;
    unlisten?.();
    remove();
  };
}
