// The share dialog's state: the settings query, the switch, and sending a card to the chosen
// recipient, one request at a time.
import { QueryClient, QueryClientContext, useQuery } from "@tanstack/react-query";
import { useContext, useEffect, useMemo, useRef, useState } from "react";
import { contacts_query } from "../contacts/contacts-query";
import { encode_invite_card } from "../model/invite-card";
import type { ConversationRecord } from "../model/records";
import { forward_recipients, recent_forward_recipients, remember_forward_recipient, type ForwardRecipient } from "../selection/forward-rules";
import { open_direct, type ForwardSendDeps } from "../selection/forward-send";
import { request_share_token, set_share_enabled } from "./share-api";
import { group_share_settings_key, group_share_settings_query } from "./share-settings-query";
import { CARD_FAILED_TEXT, ends_held_card, HeldInviteCards, share_failure_text, SWITCH_UNCONFIRMED_TEXT, type SettingsState, type ShareSettings } from "./share-rules";

export interface GroupShareInput {
  group: { id: string; name: string };
  userId: string;
  sessionId: string;
  online: boolean;
  conversations: readonly ConversationRecord[];
  forwardSelection: ForwardSendDeps["forwardSelection"];
  onClose: () => void;
}

export type ContactsLoad = { status: "loading" } | { status: "error"; retry: () => void } | { status: "ready" };

export interface GroupShareModel {
  settings: ShareSettings | undefined;
  settingsState: SettingsState;
  refetchSettings: () => void;
  recipients: ForwardRecipient[];
  recentKeys: readonly string[];
  contacts: ContactsLoad;
  busy: "switch" | "card" | null;
  error: string | null;
  toggle: () => void;
  send: (recipient: ForwardRecipient) => void;
}

// Rendered without a query client (component scenes), nothing is fetched.
let idle_client: QueryClient | null = null;

export function use_group_share(p: GroupShareInput): GroupShareModel {
  const provided = useContext(QueryClientContext);
  const client = provided ?? (idle_client ??= new QueryClient());
  const session = () => p.sessionId;
  const settings = useQuery({ ...group_share_settings_query(p.userId, p.group.id, session), enabled: provided !== undefined && p.online }, client);
  const contacts = useQuery({ ...contacts_query(p.userId, session), enabled: provided !== undefined }, client);
  const recipients = useMemo(() => forward_recipients(p.conversations, contacts.data ?? []), [p.conversations, contacts.data]);
  const [recent_keys] = useState(() => recent_forward_recipients(p.userId));
  const [busy, set_busy] = useState<GroupShareModel["busy"]>(null);
  const [error, set_error] = useState<string | null>(null);
  const cards = useRef<HeldInviteCards | null>(null);
  cards.current ??= new HeldInviteCards();
  const life = useRef<AbortController | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    life.current = controller;
    return () => controller.abort();
  }, []);

  const state: SettingsState = settings.isError ? "failed" : settings.data === undefined ? "loading" : "ready";
  const refetch = () => void settings.refetch().catch(() => {});

  const toggle = () => {
    const current = settings.data;
    const signal = life.current?.signal;
    if (busy || !current || !signal || !p.online || state !== "ready") return;
    set_busy("switch");
    set_error(null);
    void (async () => {
      try {
        const next = await set_share_enabled(p.group.id, !current.enabled, p.sessionId, signal);
        client.setQueryData(group_share_settings_key(p.userId, p.group.id), next);
      } catch (e) {
        if (signal.aborted) return;
        set_error(share_failure_text(e, SWITCH_UNCONFIRMED_TEXT));
        refetch();
      } finally {
        if (!signal.aborted) set_busy(null);
      }
    })();
  };

  const send = (recipient: ForwardRecipient) => {
    const signal = life.current?.signal;
    const held = cards.current!;
    if (busy || !signal) return;
    set_busy("card");
    set_error(null);
    void (async () => {
      try {
        const card = held.held(recipient.key) ?? { token: await request_share_token(p.group.id, p.sessionId, signal) };
        held.hold(recipient.key, card);
        if (!card.conversationId) {
          card.conversationId = recipient.conversationId ?? (recipient.userId ? await open_direct(recipient.userId, { forwardSelection: p.forwardSelection, sessionId: p.sessionId }, signal) : undefined);
          if (!card.conversationId) throw new Error(CARD_FAILED_TEXT);
          held.hold(recipient.key, card);
        }
        const text = encode_invite_card(card.token, p.group.name);
        await p.forwardSelection(card.conversationId, text, held.client_id(card.conversationId, card.token), [], undefined, signal);
        remember_forward_recipient(p.userId, recipient.key);
        set_busy(null);
        p.onClose();
      } catch (e) {
        if (signal.aborted) return;
        if (ends_held_card(e)) {
          held.drop(recipient.key);
          refetch();
        }
        set_error(share_failure_text(e, CARD_FAILED_TEXT));
        set_busy(null);
      }
    })();
  };

  return {
    settings: settings.data,
    settingsState: state,
    refetchSettings: refetch,
    recipients,
    recentKeys: recent_keys,
    contacts: contacts.isPending && provided !== undefined ? { status: "loading" } : contacts.isError ? { status: "error", retry: () => void contacts.refetch() } : { status: "ready" },
    busy,
    error,
    toggle,
    send,
  };
}
