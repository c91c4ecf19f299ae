// The chat core's part of the test probe: a read-only summary for end-to-end tests (no tokens,
// no message contents).
import type { ChatState } from "./chat-core";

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
