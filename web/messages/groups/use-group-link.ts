// The link dialog's state: a token on opening (and on each retry), copying and the share sheet.
// Closing the dialog aborts the request.
import { useCallback, useEffect, useRef, useState } from "react";
import { copy_text } from "../../files/copy-adapters";
import { request_share_token } from "./share-api";
import { COPY_FAILED_TEXT, group_share_link, LINK_FAILED_TEXT, share_failure_text, SHARE_SHEET_FAILED_TEXT } from "./share-rules";

const COPIED_MS = 1_600;

export interface GroupLinkModel {
  link: string | null;
  loading: boolean;
  error: string | null;
  copied: boolean;
  /** The copy or share failure under the link. */
  notice: string | null;
  canShare: boolean;
  retry: () => void;
  copy: () => void;
  share: () => void;
}

export interface GroupLinkDeps {
  copy?: (text: string) => Promise<void>;
  /** The system share sheet; none where the platform has no `navigator.share`. */
  share?: ((data: ShareData) => Promise<void>) | null;
}

function system_share(): ((data: ShareData) => Promise<void>) | null {
  const nav = typeof navigator === "undefined" ? null : navigator;
  return nav && typeof nav.share === "function" ? (data) => nav.share(data) : null;
}

export function use_group_link(group_id: string, session_id: string, deps: GroupLinkDeps = {}): GroupLinkModel {
  const [attempt, set_attempt] = useState(0);
  const [link, set_link] = useState<string | null>(null);
  const [error, set_error] = useState<string | null>(null);
  const [copied, set_copied] = useState(false);
  const [notice, set_notice] = useState<string | null>(null);
  const copy_impl = deps.copy ?? copy_text;
  const share_impl = deps.share === undefined ? system_share() : deps.share;
  const copied_timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    const controller = new AbortController();
    set_link(null);
    set_error(null);
    request_share_token(group_id, session_id, controller.signal).then(
      (token) => {
        if (!controller.signal.aborted) set_link(group_share_link(token));
      },
      (e: unknown) => {
        if (!controller.signal.aborted) set_error(share_failure_text(e, LINK_FAILED_TEXT));
      },
    );
    return () => controller.abort();
  }, [group_id, session_id, attempt]);

  useEffect(() => () => {
    if (copied_timer.current) clearTimeout(copied_timer.current);
  }, []);

  const copy = useCallback(() => {
    if (!link) return;
    set_notice(null);
    copy_impl(link).then(
      () => {
        set_copied(true);
        if (copied_timer.current) clearTimeout(copied_timer.current);
        copied_timer.current = setTimeout(() => set_copied(false), COPIED_MS);
      },
      () => {
        set_copied(false);
        set_notice(COPY_FAILED_TEXT);
      },
    );
  }, [link, copy_impl]);

  const share = useCallback(() => {
    if (!link || !share_impl) return;
    set_notice(null);
    share_impl({ title: "群聊邀请", url: link }).catch((e: unknown) => {
      // A sheet the user dismissed is no failure.
      if ((e as { name?: unknown } | null)?.name === "AbortError") return;
      set_notice(SHARE_SHEET_FAILED_TEXT);
    });
  }, [link, share_impl]);

  return {
    link,
    loading: link === null && error === null,
    error,
    copied,
    notice,
    canShare: share_impl !== null,
    retry: () => set_attempt((n) => n + 1),
    copy,
    share,
  };
}
