// Test page: signs in to the stand-in named by ?service= as ?account= / ?password= and shows the
// list column (SidebarHeader and ConversationList) over a chat core of that session, beside an
// empty conversation area. `?q=` starts with a search; `window.__list` reports what the list asked for.
import "../../../shell/styles/index.css";
import { useMemo, useState, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { api_request } from "../../../service/client/api";
import { fresh_proof, sign_in } from "../../../service/client/auth";
import { set_service_base_url } from "../../../service/client/config";
import { ChatCore } from "../../../messages/core/chat-core";
import { ConversationList, type SearchHighlight } from "../../../messages/list/ConversationList";
import { HistorySearch } from "../../../messages/history/history-search";
import { message_is_gone, overlay_apply } from "../../../messages/menu/message-overlay";
import { SidebarHeader } from "../../../messages/list/SidebarHeader";
import { visible_conversations } from "../../../messages/list/visible-conversations";

declare global {
  interface Window {
    __ready: boolean;
    __list: { core: ChatCore; details: string[]; hits: string[] };
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");

const timers = { setTimeout: (run: () => void, ms: number) => window.setTimeout(run, ms), clearTimeout: (h: unknown) => window.clearTimeout(h as number) };

function Page({ core, search }: { core: ChatCore; search: HistorySearch }) {
  const state = useSyncExternalStore(core.subscribe, core.get_snapshot);
  const search_version = useSyncExternalStore((l) => search.subscribe(l), () => search.version);
  const [highlight, set_highlight] = useState<SearchHighlight | null>(null);
  const entries = useMemo(
    () =>
      visible_conversations({
        conversations: state.conversations,
        live: state.liveMessages,
        hits: search.hits,
        records: { has: () => false },
        overlay: { is_gone: message_is_gone, apply: overlay_apply },
        query: state.searchQuery,
      }),
    // search_version: the hits changed.
    [state, search, search_version],
  );
  return (
    <div className="chat-shell dock-shell" data-page="chat" data-mobile-pane="list">
      <aside className="conversation-panel">
        <SidebarHeader
          scope="chat"
          reconnecting={false}
          query={state.searchQuery}
          onQueryChange={(text) => {
            core.set_search_query(text);
            search.set_query(text);
          }}
          onLock={query.has("lock") ? () => {} : undefined}
        />
        <ConversationList
          userId={core.session.user.id}
          conversationLoad={state.conversationLoad}
          conversationSnapshotReady={state.conversationSnapshotReady}
          retryConversations={core.retry_conversations}
          selected={state.selected}
          setSelected={core.set_selected}
          unreadCounts={Object.fromEntries(state.unreadCounts)}
          searchQuery={state.searchQuery}
          visibleConversations={entries}
          openSearchHit={(hit) => {
            window.__list.hits.push(hit.id);
            set_highlight({ conversationId: hit.conversationId, messageId: hit.id });
            core.set_selected(hit.conversationId);
          }}
          searchHighlight={highlight}
          searchStatus={search.status}
          retrySearch={search.retry_search}
          pinConversation={core.pin_conversation}
          setConversationMuted={core.set_conversation_muted}
          removeConversationFromList={core.remove_conversation_from_list}
          clearConversationHistory={core.clear_conversation_history}
          onViewDetails={(c) => {
            window.__list.details.push(c.id);
            core.set_selected(c.id);
          }}
        />
      </aside>
      <div className="dock-message-region" />
    </div>
  );
}

async function start(): Promise<void> {
  const auth = await sign_in({
    account: query.get("account") ?? "10001",
    password: query.get("password") ?? "demo-password-1",
    deviceName: "Linux (测试页)",
    platform: "LINUX",
    proof: await fresh_proof(),
  });
  const session = { user: auth.user, deviceId: auth.deviceId, sessionId: auth.sessionId };
  const core = new ChatCore({
    session,
    get: (path, signal) => api_request(path, { signal, expectedSessionId: session.sessionId }),
    realtime: () => ({ start: () => {}, stop: () => {} }),
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    log: () => {},
  });
  const search = new HistorySearch({
    post: (path, body, signal) => api_request(path, { method: "POST", body, signal, expectedSessionId: session.sessionId }),
    conversations: () => core.get_snapshot().conversations,
    updateLive: () => {},
    ...timers,
  });
  window.__list = { core, details: [], hits: [] };
  core.start();
  await core.reload();
  const initial = query.get("q");
  if (initial) {
    core.set_search_query(initial);
    search.set_query(initial);
  }
  createRoot(document.getElementById("root")!).render(<Page core={core} search={search} />);
  window.__ready = true;
}

void start();
