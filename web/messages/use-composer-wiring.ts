// The composer of the open conversation wired to the core: its drafts feed the core's send, and
// the core scrolls, focuses and resizes through the hooks handed to it here.
import { useEffect, useRef, type RefObject } from "react";
import { use_draft_store } from "./compose/use-draft-store";
import type { ChatCore } from "./use-chat-core";

export function use_composer_wiring(core: ChatCore, conversation_id: string, own_user_id: string): { drafts: ReturnType<typeof use_draft_store>; field: RefObject<HTMLTextAreaElement | null> } {
  const field = useRef<HTMLTextAreaElement | null>(null);
  const drafts = use_draft_store(conversation_id, own_user_id);
  useEffect(() => {
    core.attachDrafts(drafts);
  }, [core, drafts]);
  useEffect(() => () => core.attachDrafts(null), [core]);
  useEffect(() => {
    core.setComposerHooks({
      scrollToLatest: (id) => {
        if (id === conversation_id) void core.pages.scrollToLatest(false);
      },
      focusComposer: () => field.current?.focus(),
      resetComposerHeight: () => {
        if (field.current) field.current.style.height = "";
      },
    });
  }, [core, conversation_id]);
  return { drafts, field };
}
