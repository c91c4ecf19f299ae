// What the message operations (sends, retries, forwards, recalls, deletes) are given of the core
// that runs them: its service calls, its stores, the upload queue and the composer's view.
import { acquire_busy_token } from "../../files/transfer-status";
import { get_file_key, type FileKeyRecord } from "../../service/keys/file-keys";
import { uuid_v4 } from "../../bridge/uuid";
import { is_recalled } from "../model/records";
import type { OperationDeps, OperationDrafts, UploadQueue } from "../compose/message-operations";
import { REQUEST_PREFIX, type CoreInternals } from "./core-state";

/** What the composer's view hands the core: scrolling, focusing and the field's height. */
export interface ComposerHooks {
  scrollToLatest(conversation_id: string): void;
  focusComposer(): void;
  resetComposerHeight(): void;
}

/** The composer's side, read at each call: it is handed in after the core is built. */
export interface ComposerSide {
  drafts(): OperationDrafts | null;
  hooks(): ComposerHooks;
}

export function message_operation_deps(core: CoreInternals, composer: ComposerSide): OperationDeps {
  const { session, deps, s } = core;
  return {
    user: { id: session.user.id, deviceId: session.deviceId },
    request: (path, call) => core.service(path, call),
    merge: (id, messages) => core.merge(id, messages),
    reload: () => void core.reload().catch(() => {}),
    known: (id) => [...(s.live.get(id) ?? []), ...(core.seams.pageLoader.items?.(id) ?? [])],
    selected: () => (s.selected.startsWith(REQUEST_PREFIX) ? "" : s.selected),
    connected: () => s.online,
    browserOnline: () => typeof navigator === "undefined" || navigator.onLine !== false,
    isLocked: () => s.inputs.locked || deps.isLocked(),
    uploads: () => {
      const uploads = core.uploads;
      return uploads?.reserve_message_commit && uploads.enqueue && uploads.retry_failed ? (uploads as UploadQueue) : null;
    },
    drafts: () => composer.drafts(),
    acquireBusy: acquire_busy_token,
    applyDeletions: (id, ids) => core.apply_deletions(id, ids),
    fileKey: deps.fileKey ?? ((file, signal) => get_file_key(file as unknown as FileKeyRecord, session.deviceId, { signal, sessionId: session.sessionId })),
    playSound: (name, key) => core.seams.sounds.play(name, key ?? `${name}:${uuid_v4()}`),
    liveForm: (m) => (s.live.get(m.conversationId) ?? []).find((held) => held.id === m.id && is_recalled(held)) ?? core.seams.overlay.apply(m),
    isGone: (m) => core.seams.overlay.is_gone(m),
    isDeleted: (m) => core.seams.deleted.has(m.conversationId, m.id),
    scrollToLatest: (id) => composer.hooks().scrollToLatest(id),
    focusComposer: () => composer.hooks().focusComposer(),
    resetComposerHeight: () => composer.hooks().resetComposerHeight(),
    now: Date.now,
    log: (message, error) => core.log(message, error),
  };
}
