// The composer's drafts for the signed-in user, adapted to React: one store per user, its texts
// kept across an interface update, its attachments blocking one.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { browser_session_storage } from "../model/chat-core-browser";
import { DraftStore, type DraftState, type NoticeKind } from "./draft-store";
import { register_update_blocker } from "../../updates/update-guard";

export interface DraftStoreView {
  current: DraftState;
  get(conversation_id: string): DraftState;
  setText(conversation_id: string, text: string): void;
  notice(conversation_id: string, text: string, kind?: NoticeKind): void;
  dismissNotice(conversation_id: string, version: number): void;
  take(conversation_id: string): ReturnType<DraftStore["take"]>;
}

export function use_draft_store(conversation_id: string, user_id: string): DraftStoreView {
  // Built at the first render of a user, so the restored texts show at once.
  const store = useMemo(() => new DraftStore(user_id, browser_session_storage()), [user_id]);
  useEffect(() => {
    store.forget_update_record();
    return register_update_blocker(
      () => store.update_block_reason(),
      () => store.save_for_update(),
    );
  }, [store]);
  const version = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.version(),
  );
  return useMemo(
    () => ({
      current: store.get(conversation_id),
      get: (id: string) => store.get(id),
      setText: (id: string, text: string) => store.setText(id, text),
      notice: (id: string, text: string, kind?: NoticeKind) => store.notice(id, text, kind),
      dismissNotice: (id: string, v: number) => store.dismissNotice(id, v),
      take: (id: string) => store.take(id),
    }),
    // `version` changes with every draft change, so `current` follows it.
    [store, conversation_id, version],
  );
}
