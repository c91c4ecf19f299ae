// The composer's drafts for the signed-in user, adapted to React: one store per user, its texts
// kept across an interface update, its attachments blocking one, all of it given back on unmount.
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { extend_test_probe } from "../../bridge/test-probe";
import { picked_file_digest } from "../../files/intake/digest";
import { attachment_previews } from "../../files/intake/previews";
import type { FileSource } from "../../files/intake/sources";
import { browser_session_storage } from "../model/chat-core-browser";
import type { DraftAttachment } from "../model/chat-core-seams";
import { DraftStore, type DraftState, type NoticeKind } from "./draft-store";
import { prepare_for_update, register_update_blocker } from "../../updates/update-guard";

export interface DraftStoreView {
  current: DraftState;
  get(conversation_id: string): DraftState;
  add(conversation_id: string, sources: readonly FileSource[]): Promise<void>;
  set_text(conversation_id: string, text: string): void;
  notice(conversation_id: string, text: string, kind?: NoticeKind): void;
  dismiss_notice(conversation_id: string, version: number): void;
  remove(conversation_id: string, attachment_id: string): void;
  commit_handoff(conversation_id: string, draft: DraftState, sent_text: string, sent: readonly DraftAttachment[]): boolean;
  take(conversation_id: string): ReturnType<DraftStore["take"]>;
}

export function use_draft_store(conversation_id: string, user_id: string): DraftStoreView {
  // Built at the first render of a user, so the restored texts show at once.
  const store = useMemo(() => new DraftStore(user_id, browser_session_storage()), [user_id]);
  // The disposal waits a turn: a remount of the same store (strict mode's second run) keeps it.
  const disposal = useRef<{ store: DraftStore; timer: ReturnType<typeof setTimeout> } | null>(null);
  useEffect(() => {
    if (disposal.current?.store === store) {
      clearTimeout(disposal.current.timer);
      disposal.current = null;
    }
    store.forget_update_record();
    const unregister = register_update_blocker(
      () => store.update_block_reason(),
      () => store.save_for_update(),
    );
    // Test builds: program tests compare the bytes read through handles with the file.
    const unprobe = extend_test_probe({
      draftDigest: (conversation_id: string, index: number) => {
        const attachment = store.get(conversation_id).attachments[index];
        return attachment ? picked_file_digest(attachment.source as FileSource) : Promise.reject(new Error("no such attachment"));
      },
      /** The update guard's answer before an update: its text, or "" when the update may run. */
      prepareForUpdate: () => {
        try {
          prepare_for_update();
          return "";
        } catch (error) {
          return error instanceof Error ? error.message : String(error);
        }
      },
      draftAttachments: (conversation_id: string) =>
        store.get(conversation_id).attachments.map((a) => {
          const source = a.source as FileSource;
          return { name: source.name, size: source.size, type: source.type, preview: Boolean(a.url) };
        }),
      /** The message preview recorded for a draft attachment (sizes and JPEGs), or null. */
      draftPreview: (conversation_id: string, index: number) => {
        const attachment = store.get(conversation_id).attachments[index];
        const info = attachment ? attachment_previews.get(attachment.source as FileSource) : undefined;
        if (!info) return null;
        return { imageWidth: info.imageWidth, imageHeight: info.imageHeight, imagePreview: info.imagePreview, compactPreview: info.compactPreview ?? "", video: info.video === true };
      },
    });
    return () => {
      unprobe();
      unregister();
      disposal.current = { store, timer: setTimeout(() => store.dispose(), 0) };
    };
  }, [store]);
  const version = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.version(),
  );
  return useMemo(
    () => ({
      current: store.get(conversation_id),
      get: (id: string) => store.get(id),
      add: (id: string, sources: readonly FileSource[]) => store.add(id, sources),
      set_text: (id: string, text: string) => store.set_text(id, text),
      notice: (id: string, text: string, kind?: NoticeKind) => store.notice(id, text, kind),
      dismiss_notice: (id: string, v: number) => store.dismiss_notice(id, v),
      remove: (id: string, attachment_id: string) => store.remove(id, attachment_id),
      commit_handoff: (id: string, draft: DraftState, text: string, sent: readonly DraftAttachment[]) => store.commit_handoff(id, draft, text, sent),
      take: (id: string) => store.take(id),
    }),
    // `version` changes with every draft change, so `current` follows it.
    [store, conversation_id, version],
  );
}
