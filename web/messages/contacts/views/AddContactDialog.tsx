// Adding a contact: find the user by number (or start with a user from their details), then send
// a request with an optional note, or open the conversation with a user who is a contact already.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { X } from "lucide-react";
import { UserAvatarImage } from "../../../avatars/AvatarImage";
import { Button, Field, IconButton, Modal, Notice, TextArea, TextInput } from "../../../ui";
import { lookup_user, open_direct_conversation, send_contact_request, type FoundUser } from "../contacts-api";
import { add_texts, is_request_pending, LOOKUP_DELAY_MS, NOTE_LIMIT, number_state, refusal_text } from "../contacts-rules";

export interface AddContactDialogProps {
  auth: { sessionId: string; user: { id: string; accountNumber: string } };
  onClose: () => void;
  /** A request was sent: the caller reloads its contacts and requests. */
  onContactsChanged?: () => void;
  /** Shows a conversation the dialog opened (by POST /conversations). */
  onOpenConversation?: (conversationId: string) => void | Promise<void>;
  /** Opened from a user's details: that user, found already; the number step is skipped. */
  user?: FoundUser;
  /** Where the details were opened: a group (its name is shown) or a direct conversation. */
  sourceGroup?: { id: string; name: string };
  sourceDirectId?: string;
}

type Lookup = { kind: "none" } | { kind: "searching" } | { kind: "missing" } | { kind: "own" } | { kind: "found"; user: FoundUser };
type Sending = { kind: "idle" } | { kind: "sending" } | { kind: "sent" } | { kind: "failed"; text: string };

export function AddContactDialog({ auth, onClose, onContactsChanged, onOpenConversation, user, sourceGroup, sourceDirectId }: AddContactDialogProps) {
  const own_number = auth.user.accountNumber;
  const [number, set_number] = useState("");
  const [lookup, set_lookup] = useState<Lookup>(() => (user ? { kind: "found", user } : { kind: "none" }));
  const [note, set_note] = useState("");
  const [sending, set_sending] = useState<Sending>({ kind: "idle" });
  const [opening, set_opening] = useState(false);
  const [open_error, set_open_error] = useState("");
  const newest = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );

  const state = number_state(number, own_number);

  const run = (value: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const ticket = ++newest.current;
    set_lookup({ kind: "searching" });
    lookup_user(value, auth.sessionId).then(
      (found) => {
        if (!mounted.current || ticket !== newest.current) return;
        set_lookup(found.accountNumber === own_number || found.id === auth.user.id ? { kind: "own" } : { kind: "found", user: found });
      },
      () => {
        if (mounted.current && ticket === newest.current) set_lookup({ kind: "missing" });
      },
    );
  };

  const change = (text: string) => {
    set_number(text);
    set_sending({ kind: "idle" });
    set_open_error("");
    set_note("");
    // Whatever was asked before no longer counts.
    newest.current += 1;
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    const next = number_state(text, own_number);
    if (next.kind !== "lookup") {
      set_lookup({ kind: "none" });
      return;
    }
    set_lookup({ kind: "searching" });
    timer.current = setTimeout(() => run(next.number), LOOKUP_DELAY_MS);
  };

  const on_key = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter" || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (state.kind === "lookup") run(state.number);
  };

  const found = lookup.kind === "found" ? lookup.user : null;

  const send = async () => {
    if (!found || sending.kind === "sending") return;
    set_sending({ kind: "sending" });
    const body: Parameters<typeof send_contact_request>[0] = { accountNumber: found.accountNumber, message: note.trim() };
    if (sourceGroup) body.sourceGroupId = sourceGroup.id;
    else if (sourceDirectId) body.sourceDirectId = sourceDirectId;
    try {
      await send_contact_request(body, auth.sessionId);
    } catch (error) {
      if (!is_request_pending(error)) {
        if (mounted.current) set_sending({ kind: "failed", text: refusal_text(error, add_texts.send_failed) });
        return;
      }
    }
    if (mounted.current) set_sending({ kind: "sent" });
    onContactsChanged?.();
  };

  const open_chat = async () => {
    if (!found || opening) return;
    set_opening(true);
    set_open_error("");
    try {
      const id = await open_direct_conversation(found.id, auth.sessionId);
      await onOpenConversation?.(id);
      onClose();
    } catch {
      if (mounted.current) set_open_error(add_texts.open_failed);
    } finally {
      if (mounted.current) set_opening(false);
    }
  };

  return (
    <Modal title={add_texts.title} size="narrow" className="add-contact-dialog" onClose={onClose}>
      <div className="add-contact-body">
        {!user && (
          <Field label={add_texts.field}>
            <div className="add-contact-number">
              <TextInput
                name="accountNumber"
                value={number}
                inputMode="numeric"
                placeholder={add_texts.placeholder}
                autoComplete="off"
                autoFocus
                onChange={(event) => change(event.target.value)}
                onKeyDown={on_key}
              />
              {number !== "" && (
                <IconButton className="add-contact-clear" label={add_texts.clear} onClick={() => change("")}>
                  <X size={14} aria-hidden />
                </IconButton>
              )}
            </div>
          </Field>
        )}
        {!user && state.kind === "idle" && (
          <div className="add-contact-status">
            <p className="add-contact-status-title">{add_texts.idle_title}</p>
            <p className="add-contact-status-hint">{add_texts.idle_hint}</p>
          </div>
        )}
        {!user && state.kind === "invalid" && <p className="add-contact-hint">{add_texts.invalid}</p>}
        {(state.kind === "own" || lookup.kind === "own") && <p className="add-contact-hint">{add_texts.own}</p>}
        {lookup.kind === "searching" && (
          <p className="add-contact-hint" role="status">
            {add_texts.searching}
          </p>
        )}
        {lookup.kind === "missing" && (
          <div className="add-contact-status">
            <p className="add-contact-status-title">{add_texts.not_found}</p>
            <p className="add-contact-status-hint">{add_texts.not_found_hint}</p>
          </div>
        )}
        {found && (
          <section className="add-contact-card" aria-label={found.displayName}>
            <header className="add-contact-card-head">
              <UserAvatarImage className="add-contact-avatar" avatarId={found.avatarId} alt="" />
              <div className="add-contact-card-names">
                <p className="add-contact-name">{found.displayName}</p>
                <p className="add-contact-card-number">登录号码 {found.accountNumber}</p>
                {sourceGroup && <p className="add-contact-source">来自群聊「{sourceGroup.name}」</p>}
              </div>
              {(found.pendingRequest || sending.kind === "sent") && !found.isContact && <span className="add-contact-tag">{add_texts.pending_tag}</span>}
            </header>
            {found.isContact ? (
              <div className="add-contact-actions">
                <p className="add-contact-state">{add_texts.is_contact}</p>
                {open_error !== "" && <Notice tone="danger">{open_error}</Notice>}
                <Button loading={opening} disabled={opening} onClick={() => void open_chat()}>
                  {add_texts.message}
                </Button>
              </div>
            ) : found.pendingRequest ? (
              <p className="add-contact-state">{add_texts.pending}</p>
            ) : sending.kind === "sent" ? (
              <p className="add-contact-state" role="status">
                {add_texts.sent}
              </p>
            ) : (
              <div className="add-contact-actions">
                <Field label={add_texts.note}>
                  <TextArea name="note" value={note} maxLength={NOTE_LIMIT} rows={3} placeholder={add_texts.note_placeholder} onChange={(event) => set_note(event.target.value)} />
                </Field>
                {sending.kind === "failed" && <Notice tone="danger">{sending.text}</Notice>}
                <Button loading={sending.kind === "sending"} disabled={sending.kind === "sending"} onClick={() => void send()}>
                  {add_texts.send}
                </Button>
              </div>
            )}
          </section>
        )}
      </div>
    </Modal>
  );
}
