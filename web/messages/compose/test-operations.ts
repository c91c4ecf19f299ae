// Test helper: message-operation dependencies that do nothing, over a map of known messages and
// a draft store; each test or test page overrides what it drives or watches.
import type { OperationDeps, OperationDrafts } from "./message-operations";
import type { MessageRecord } from "../model/records";

export function inert_operation_deps(
  known: Map<string, MessageRecord[]>,
  drafts: OperationDrafts,
  over: Partial<OperationDeps> = {},
): OperationDeps {
  return {
    user: { id: "u1", deviceId: "d1" },
    request: async (path) => {
      throw new Error(`no service for ${path}`);
    },
    merge: (id, messages) =>
      known.set(id, [...(known.get(id) ?? []).filter((m) => !messages.some((n) => n.id === m.id)), ...messages]),
    reload: () => {},
    known: (id) => known.get(id) ?? [],
    selected: () => "c1",
    connected: () => true,
    browserOnline: () => true,
    isLocked: () => false,
    uploads: () => null,
    drafts: () => drafts,
    acquireBusy: () => () => {},
    applyDeletions: async () => {},
    fileKey: async () => new Uint8Array(32),
    playSound: () => {},
    liveForm: (m) => m,
    isGone: () => false,
    isDeleted: () => false,
    scrollToLatest: () => {},
    focusComposer: () => {},
    resetComposerHeight: () => {},
    now: () => Date.now(),
    log: () => {},
    ...over,
  };
}
