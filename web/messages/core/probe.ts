// The chat core's part of the test probe: a read-only summary for end-to-end tests (no tokens,
// no message contents).
import type { ChatState } from "./chat-core";
import type { ConversationPageState } from "../history/conversation-pages";

export interface ChatProbeSummary {
  listedIds: string[];
  removedIds: string[];
  conversationLoad: string;
  conversationSnapshotReady: boolean;
  requestLoad: string;
  requestIds: string[];
  selected: string;
  liveMessageCounts: Record<string, number>;
  online: boolean;
}

export function probe_summary(state: ChatState): ChatProbeSummary {
  return {
    listedIds: [...state.listedIds],
    removedIds: [...state.removedIds],
    conversationLoad: state.conversationLoad,
    conversationSnapshotReady: state.conversationSnapshotReady,
    requestLoad: state.requestLoad,
    requestIds: [...state.requestIds],
    selected: state.selected,
    liveMessageCounts: Object.fromEntries([...state.liveMessages].map(([id, list]) => [id, list.length])),
    online: state.online,
  };
}

export interface PageProbeSummary {
  ready: boolean;
  loading: string | null;
  error: string | null;
  accessDenied: boolean;
  entryId: number | null;
  itemCount: number;
  lastSeq: string | null;
}

/** A conversation's page window in the probe: its state and size, no message content. */
export function page_probe_summary(state: ConversationPageState): PageProbeSummary {
  return {
    ready: state.ready,
    loading: state.loading,
    error: state.error,
    accessDenied: state.accessDenied,
    entryId: state.entryId,
    itemCount: state.items.length,
    lastSeq: state.items.at(-1)?.seq ?? null,
  };
}
