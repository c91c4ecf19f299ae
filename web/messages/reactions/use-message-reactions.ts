// The reactions of the loaded messages: one cached snapshot query per batch of 100 ids, reloaded
// by change notices for the batch holding the message; and the toggle, shown at once and sent
// with its tries, one running toggle per message.
import { useQueries, type QueryClient } from "@tanstack/react-query";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { motion_allowed } from "../list/list-motion";
import { REACTIONS_CHANGED_EVENT } from "../core/notice-rules";
import { is_recalled, type MessageRecord } from "../model/records";
import type { ReactionEmoji } from "../model/reactions";
import { is_selectable } from "../selection/selection-rules";
import { use_query_client_or_idle } from "../view/use-group-roster";
import { fetch_reaction_snapshot, submit_reaction } from "./reaction-requests";
import { apply_reaction_toggle, is_retryable_reaction_error, reaction_batches, type ReactionRow, type ReactionSnapshot } from "./reaction-rules";

export const SNAPSHOT_REFETCH_MS = 15_000;
export const BURST_MS = 800;

export const reaction_query_key = (session_id: string, conversation_id: string, ids: readonly string[]) => ["message-reactions", session_id, conversation_id, ids] as const;

export interface ReactionEffect {
  messageId: string;
  emoji: ReactionEmoji;
  key: number;
}

export interface MessageReactions {
  rows: ReadonlyMap<string, readonly ReactionRow[]>;
  busy: (message_id: string) => boolean;
  toggle: (message_id: string, emoji: ReactionEmoji) => void;
  effect: ReactionEffect | null;
}

const page_visible = () => typeof document === "undefined" || document.visibilityState !== "hidden";

export function use_message_reactions(session_id: string, conversation_id: string, messages: readonly (MessageRecord & { sendState?: unknown })[], online: boolean): MessageReactions {
  const { client, provided } = use_query_client_or_idle();
  const id_text = messages
    .filter((m) => m.conversationId === conversation_id && is_selectable(m) && !is_recalled(m))
    .map((m) => m.id)
    .join("\n");
  const batches = useMemo(() => (id_text === "" ? [] : reaction_batches(id_text.split("\n"))), [id_text]);
  const enabled = provided && conversation_id !== "" && online;

  const results = useQueries(
    {
      queries: batches.map((ids) => ({
        queryKey: reaction_query_key(session_id, conversation_id, ids),
        queryFn: ({ signal }: { signal: AbortSignal }) => fetch_reaction_snapshot(session_id, conversation_id, ids, signal),
        enabled,
        retry: (failures: number, error: Error) => failures < 2 && is_retryable_reaction_error(error),
        refetchInterval: (query: { state: { status: string; error: unknown } }) => (query.state.status === "error" && is_retryable_reaction_error(query.state.error) ? SNAPSHOT_REFETCH_MS : false),
        refetchOnWindowFocus: false,
        refetchOnReconnect: false,
      })),
    },
    client,
  );

  // Toggles shown before the service confirms them, by message id.
  const [pending, set_pending] = useState<ReadonlyMap<string, readonly ReactionRow[]>>(new Map());
  const [effect, set_effect] = useState<ReactionEffect | null>(null);

  const snapshot = new Map<string, readonly ReactionRow[]>();
  results.forEach((result) => {
    // A batch refused for good shows nothing; one in a passing error keeps its last rows.
    if (result.status === "error" && !is_retryable_reaction_error(result.error)) return;
    for (const [id, rows] of Object.entries(result.data ?? {})) snapshot.set(id, rows);
  });
  const rows = new Map(snapshot);
  for (const [id, list] of pending) rows.set(id, list);
  const rows_ref = useRef(rows);
  rows_ref.current = rows;
  const pending_ref = useRef(pending);
  pending_ref.current = pending;
  const batches_ref = useRef(batches);
  batches_ref.current = batches;
  const online_ref = useRef(online);
  online_ref.current = online;

  const batch_of = useCallback((message_id: string) => batches_ref.current.find((ids) => ids.includes(message_id)) ?? null, []);

  // Change notices reload only the batch that holds the message.
  useEffect(() => {
    if (!enabled) return;
    const on_change = (event: Event) => {
      const detail = (event as CustomEvent<{ conversationId?: string; messageId?: string }>).detail;
      if (detail?.conversationId !== conversation_id || typeof detail.messageId !== "string") return;
      const ids = batch_of(detail.messageId);
      if (ids) void reload_batch(client, reaction_query_key(session_id, conversation_id, ids));
    };
    window.addEventListener(REACTIONS_CHANGED_EVENT, on_change);
    return () => window.removeEventListener(REACTIONS_CHANGED_EVENT, on_change);
  }, [client, enabled, session_id, conversation_id, batch_of]);

  // Toggles of a view that goes away (or moves to another conversation) are aborted.
  const aborter = useRef<AbortController>(new AbortController());
  useEffect(() => {
    const controller = new AbortController();
    aborter.current = controller;
    set_pending(new Map());
    return () => controller.abort(new DOMException("视图已关闭", "AbortError"));
  }, [session_id, conversation_id]);

  useEffect(() => {
    if (!effect) return;
    const timer = setTimeout(() => set_effect((e) => (e === effect ? null : e)), BURST_MS);
    return () => clearTimeout(timer);
  }, [effect]);

  const busy = useCallback((message_id: string) => !online_ref.current || !rows_ref.current.has(message_id) || pending_ref.current.has(message_id), []);

  const toggle = useCallback(
    (message_id: string, emoji: ReactionEmoji) => {
      if (busy(message_id)) return;
      const known = rows_ref.current.get(message_id)!;
      const selected = !(known.find((r) => r.emoji === emoji)?.mine ?? false);
      const next = apply_reaction_toggle(known, emoji, selected);
      pending_ref.current = new Map(pending_ref.current).set(message_id, next);
      set_pending(pending_ref.current);
      if (selected && page_visible() && motion_allowed()) set_effect({ messageId: message_id, emoji, key: Date.now() + Math.random() });
      const signal = aborter.current.signal;
      const ids = batch_of(message_id);
      const key = ids ? reaction_query_key(session_id, conversation_id, ids) : null;
      void submit_reaction(session_id, conversation_id, { messageId: message_id, emoji, selected }, signal).then(
        () => finish(true),
        () => finish(false),
      );
      function finish(ok: boolean) {
        if (signal.aborted) return;
        void (async () => {
          if (key) await client.cancelQueries({ queryKey: key, exact: true });
          if (ok && key) {
            client.setQueryData<ReactionSnapshot>(key, (old) => {
              const base = old?.[message_id] ?? known;
              return { ...(old ?? {}), [message_id]: apply_reaction_toggle(base, emoji, selected) };
            });
          }
          const rest = new Map(pending_ref.current);
          rest.delete(message_id);
          pending_ref.current = rest;
          set_pending(rest);
          if (key) void reload_batch(client, key);
        })();
      }
    },
    [busy, batch_of, client, session_id, conversation_id],
  );

  return { rows, busy, toggle, effect };
}

async function reload_batch(client: QueryClient, key: readonly unknown[]): Promise<void> {
  await client.cancelQueries({ queryKey: key, exact: true });
  await client.refetchQueries({ queryKey: key, exact: true }).catch(() => {});
}
