// The landing's steps: the token check, the first look (silent from a card), restoring a hidden
// membership, joining and entering. Each call has 15 s; leaving the landing aborts what runs.
import { useCallback, useEffect, useRef, useState } from "react";
import { api_request } from "../../service/client/api";
import { with_timeout } from "../../service/client/timeout";
import { INVALID_TEXT, invitation_failure, invitation_path, is_invite_token, merge_invitation, FAILED_TEXT, type Invitation, type InvitationFailure } from "./invitation-rules";

const CALL_TIMEOUT_MS = 15_000;

export interface LandingState {
  invitation: Invitation | null;
  /** "loading": the look-up runs; "joining": a join, restore or entering runs. */
  phase: "loading" | "ready" | "joining";
  failure: InvitationFailure | null;
  /** False while a first look from a card has not yet needed the user. */
  visible: boolean;
}

export interface GroupInvitationModel extends LandingState {
  join: () => void;
  retry: () => void;
}

async function call(path: string, method: "GET" | "POST", signal: AbortSignal): Promise<unknown> {
  const timeout = with_timeout(CALL_TIMEOUT_MS, signal);
  try {
    return await api_request(path, { method, signal: timeout.signal });
  } finally {
    timeout.dispose();
  }
}

export function use_group_invitation(token: string, autoEnter: boolean, onEnter: (conversationId: string, signal: AbortSignal) => Promise<void> | void): GroupInvitationModel {
  const valid = is_invite_token(token);
  const [state, set_state] = useState<LandingState>(() =>
    valid
      ? { invitation: null, phase: "loading", failure: null, visible: !autoEnter }
      : { invitation: null, phase: "ready", failure: { invalid: true, text: INVALID_TEXT }, visible: true },
  );
  const enter_ref = useRef(onEnter);
  enter_ref.current = onEnter;
  const life = useRef<AbortController | null>(null);
  const [attempt, set_attempt] = useState(0);

  useEffect(() => {
    const controller = new AbortController();
    life.current = controller;
    return () => controller.abort();
  }, []);

  const enter = async (invitation: Invitation, signal: AbortSignal) => {
    await enter_ref.current(invitation.id, signal);
  };

  // The first look, and each retry of it.
  useEffect(() => {
    if (!valid) return;
    const controller = new AbortController();
    const { signal } = controller;
    void (async () => {
      let shown: Invitation | null = null;
      try {
        shown = merge_invitation(null, await call(invitation_path(token, { fromCard: autoEnter }), "GET", signal));
        if (!shown) throw new Error(FAILED_TEXT);
        if (autoEnter && shown.status === "member") {
          if (shown.hidden) shown = merge_invitation(shown, await call(invitation_path(token, { restore: true, fromCard: true }), "POST", signal))!;
          if (shown.status === "member") {
            await enter(shown, signal);
            const entered = shown;
            if (!signal.aborted) set_state((s) => ({ ...s, invitation: entered, phase: "ready", failure: null }));
            return;
          }
        }
        if (!signal.aborted) set_state({ invitation: shown, phase: "ready", failure: null, visible: true });
      } catch (error) {
        if (signal.aborted) return;
        set_state({ invitation: shown, phase: "ready", failure: invitation_failure(error), visible: true });
      }
    })();
    return () => controller.abort();
    // The token and the opening are fixed for the landing's life (the shell keys it by them).
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [attempt]);

  const join = useCallback(() => {
    const signal = life.current?.signal;
    const shown = state.invitation;
    if (!signal || !shown || state.phase !== "ready" || state.failure?.invalid) return;
    set_state((s) => ({ ...s, phase: "joining", failure: null }));
    void (async () => {
      let next: Invitation | null = shown;
      try {
        if (!(shown.status === "member" && !shown.hidden)) {
          const restore = shown.status === "member";
          next = merge_invitation(shown, await call(invitation_path(token, { restore, fromCard: autoEnter }), "POST", signal)) ?? shown;
        }
        if (next.status === "member") await enter(next, signal);
        if (!signal.aborted) set_state((s) => ({ ...s, invitation: next, phase: "ready", failure: null }));
      } catch (error) {
        if (!signal.aborted) set_state((s) => ({ ...s, invitation: next, phase: "ready", failure: invitation_failure(error) }));
      }
    })();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, token, autoEnter]);

  const retry = useCallback(() => {
    set_state((s) => ({ ...s, phase: "loading", failure: null, visible: true }));
    set_attempt((n) => n + 1);
  }, []);

  return { ...state, join, retry };
}
