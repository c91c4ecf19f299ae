// The selection mode's bar and dialogs bound to the chat core: copying, forwarding (recipients
// from the conversations and the session's contacts) and deleting the chosen messages.
import { QueryClient, QueryClientContext, useQuery } from "@tanstack/react-query";
import { useContext, useMemo, useState } from "react";
import type { GroupRole } from "../model/message-rules";
import type { AttachmentDescriptor, ConversationRecord, MessageRecord } from "../model/records";
import type { DeleteScope } from "../menu/actions";
import { contacts_query } from "../contacts/contacts-query";
import { DeleteSelectionDialog } from "./DeleteSelectionDialog";
import { ForwardDialog, type ContactsState } from "./ForwardDialog";
import { build_forward_record, delete_failure_text, DELETE_SELECTION_FAILED, forward_recipients, recent_forward_recipients, remember_forward_recipient, type ForwardClientIds, type ForwardRecipient, type RecordContext } from "./forward-rules";
import { FORWARD_SELECTION_FAILED, send_forward } from "./forward-send";
import { SelectionBar } from "./SelectionBar";
import { copy_selection, COPY_FAILED_TEXT, delete_choices } from "./selection-actions";
import type { MessageSelection } from "./use-message-selection";

export interface SelectionControlsProps {
  selection: MessageSelection;
  ownUserId: string;
  sessionId: string;
  online: boolean;
  conversation: ConversationRecord | null;
  conversationTitle: string;
  ownRole: GroupRole | null;
  conversations: readonly ConversationRecord[];
  record: RecordContext;
  forwardSelection: (conversationId: string, text: string, clientId: string, files: readonly AttachmentDescriptor[], done?: () => void, signal?: AbortSignal) => Promise<void>;
  deleteSelection: (messages: readonly MessageRecord[], scope: DeleteScope, signal?: AbortSignal) => Promise<{ completed: Set<string>; problems: string[] }>;
}

type Dialog = { kind: "forward"; recent: string[] } | { kind: "delete"; confirming: DeleteScope | null } | null;

// Rendered without a query client (component tests), the contacts are never fetched.
let idle_client: QueryClient | null = null;

function ForwardPart({ p, recent, close }: { p: SelectionControlsProps; recent: readonly string[]; close: () => void }) {
  const provided = useContext(QueryClientContext);
  const client = provided ?? (idle_client ??= new QueryClient());
  const contacts = useQuery({ ...contacts_query(p.ownUserId, () => p.sessionId), enabled: provided !== undefined }, client);
  const selection = p.selection;
  const record = useMemo(() => build_forward_record(selection.items, p.record), [selection.items, p.record]);
  const recipients = useMemo(() => forward_recipients(p.conversations, contacts.data ?? []), [p.conversations, contacts.data]);
  const state: ContactsState = contacts.isPending && provided !== undefined ? { status: "loading" } : contacts.isError ? { status: "error", retry: () => void contacts.refetch() } : { status: "ready" };
  const send = async (recipient: ForwardRecipient, ids: ForwardClientIds) => {
    const ok = await selection.run(async (signal) => {
      await send_forward(recipient, record, ids, { forwardSelection: p.forwardSelection, sessionId: p.sessionId }, signal);
    }, FORWARD_SELECTION_FAILED);
    if (!ok) return;
    remember_forward_recipient(p.ownUserId, recipient.key);
    close();
    selection.cancel();
  };
  return (
    <ForwardDialog
      count={selection.items.length}
      record={record}
      recipients={recipients}
      recentKeys={recent}
      contacts={state}
      online={p.online}
      busy={selection.busy}
      error={selection.error}
      onSend={(r, ids) => void send(r, ids)}
      onClose={close}
    />
  );
}

export function SelectionControls(p: SelectionControlsProps) {
  const selection = p.selection;
  const [dialog, set_dialog] = useState<Dialog>(null);
  const close = () => set_dialog(null);
  const choices = delete_choices(selection.items, p.conversation, p.ownUserId, p.ownRole, p.conversationTitle);

  const copy = async () => {
    const items = selection.items;
    if (await selection.run(() => copy_selection(items), COPY_FAILED_TEXT)) selection.cancel();
  };
  const remove = async (scope: DeleteScope) => {
    const items = selection.items;
    let all_done = false;
    await selection.run(async (signal) => {
      const { completed, problems } = await p.deleteSelection(items, scope, signal);
      if (signal.aborted) return;
      if (completed.size === items.length) {
        all_done = true;
        return;
      }
      selection.remove(completed);
      throw new Error(delete_failure_text(items.length - completed.size, problems));
    }, DELETE_SELECTION_FAILED);
    close();
    if (all_done) selection.cancel();
  };

  return (
    <>
      <SelectionBar
        count={selection.items.length}
        busy={selection.busy}
        online={p.online}
        error={dialog?.kind === "forward" ? null : selection.error}
        onForward={() => set_dialog({ kind: "forward", recent: recent_forward_recipients(p.ownUserId) })}
        onCopy={() => void copy()}
        onDelete={() => set_dialog({ kind: "delete", confirming: null })}
        onCancel={() => selection.cancel()}
      />
      {dialog?.kind === "forward" && <ForwardPart p={p} recent={dialog.recent} close={close} />}
      {dialog?.kind === "delete" && (
        <DeleteSelectionDialog
          count={selection.items.length}
          choices={choices}
          confirming={dialog.confirming}
          online={p.online}
          busy={selection.busy}
          onChoose={(scope) => set_dialog({ kind: "delete", confirming: scope })}
          onConfirm={() => dialog.confirming && void remove(dialog.confirming)}
          onClose={close}
        />
      )}
    </>
  );
}
