// The composer's and the message menu's operations for the selected conversation, read from the
// core's message operations and their published state.
import { useCallback, useMemo } from "react";
import type { ChatCore as Core, ChatState, ComposerHooks } from "./core/chat-core";
import { menu_core_operations, type OperationDrafts, type OperationState } from "./compose/message-operations";
import type { MessageRecord } from "./model/records";
import type { ConversationPagesApi } from "./use-conversation-pages";

/** Sending, retries, voice, forwards, recalls, deletes, quotes and re-edits of the selected conversation. */
export function use_message_sending(core: Core, own_id: string, state: ChatState, sent: OperationState, pages: ConversationPagesApi) {
  const operations = core.operations;
  const selected_id = state.active?.id ?? "";
  const sender_name = useCallback(
    (message: MessageRecord) => {
      if (message.senderUserId === own_id) return state.profile.displayName;
      return message.groupSenderName || (state.active?.otherUser?.id === message.senderUserId ? state.active.otherUser.displayName : "");
    },
    [own_id, state.profile.displayName, state.active],
  );
  const sending_api = useMemo(
    () => {
      const quoteDraft = selected_id === "" ? null : operations.quote_draft(selected_id);
      return {
        textSubmitting: sent.submitting.has(selected_id),
        sending: sent.submitting,
        send: () => void operations.send(),
        retryMessage: operations.retry_message,
        sendVoice: operations.send_voice,
        voiceDisabled: !state.viewed || !!quoteDraft?.recalled,
        forwardSelection: operations.forward_selection,
        recall: operations.recall,
        deleteMessage: operations.delete_message,
        deleteSelection: operations.delete_selection,
        resolveSelectionMessage: operations.resolve_selection_message,
        quoteMessage: operations.quote_message,
        cancelQuote: () => operations.cancel_quote(selected_id),
        quoteDraft,
        startReEdit: operations.start_re_edit,
        cancelReEdit: () => operations.cancel_re_edit(selected_id),
        reEditing: sent.reEdits.has(selected_id),
        recalledDrafts: sent.recalledDrafts,
        menuOperations: menu_core_operations(operations, sender_name),
        attachDrafts: (drafts: OperationDrafts | null) => core.set_drafts(drafts),
        setComposerHooks: (hooks: ComposerHooks) => void (core.composer_hooks = hooks),
      };
    },
    // state.liveMessages and pages.current: the quote's validity follows the held messages.
    [operations, core, sent, selected_id, state.viewed, state.liveMessages, pages.current, sender_name],
  );
  return sending_api;
}
