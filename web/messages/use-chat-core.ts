import { useCallback, useMemo, useState } from "react";
import type { AuthSession } from "../service/auth";
import type { RealtimeNotice } from "../service/realtime";
import type { Platform } from "../shell/platform";
import { use_lasting_effect } from "../shell/use-lasting-effect";
import { create_realtime_client, run_key_sequence } from "./session-start";

export interface ChatCoreOptions {
  platform: Platform;
  /** The contacts page is shown (group online counts are read only then). */
  directoryVisible: boolean;
  auth: AuthSession;
  signOut: () => Promise<void>;
  /** The chat view is covered (an invitation, contact details, the settings or profile page). */
  conversationObscured: boolean;
  locked: boolean;
  isLocked: () => boolean;
  passwordLockEnabled: boolean;
  readPasswordLock: () => { enabled: boolean; locked: boolean };
  /** A notification of a conversation (or "request:" + a friend-request id) was opened. */
  onNotificationOpen: (id: string) => void;
  /** The real-time channel found the session gone at the service. */
  onSessionLost: () => void;
}

/** A conversation as the signed-in layout reads it. */
export interface ConversationSummary {
  id: string;
  kind: "DIRECT" | "GROUP";
  otherUser?: { id: string; displayName?: string; avatarId?: number | string | null } | null;
  group?: { avatarId?: number | string | null; [member: string]: unknown } | null;
  historyStartSeq?: string | null;
  [member: string]: unknown;
}

export interface ContactRequestSummary {
  id: string;
  [member: string]: unknown;
}

export interface ChatCore {
  reconnecting: boolean;
  online: boolean;
  conversations: ConversationSummary[];
  selected: string;
  setSelected: (id: string) => void;
  active: ConversationSummary | null;
  selectedRequest: ContactRequestSummary | null;
  unreadCounts: Record<string, number>;
  contactRequests: ContactRequestSummary[];
  searchQuery: string;
  setSearchQuery: (text: string) => void;
  profile: { displayName: string; avatarId: number | string | null };
  reload: () => Promise<void>;
  refreshConversationAvailability: (conversationId: string, signal?: AbortSignal) => Promise<boolean>;
  openSearchHit: (hit: unknown) => void;
  applyGroupAvatar: (conversationId: string, oldAvatarId: unknown, newAvatarId: unknown) => void;
  refreshContacts: () => void;
  lanOpen: boolean;
  setLanOpen: (open: boolean) => void;
  addContactOpen: boolean;
  setAddContactOpen: (open: boolean) => void;
  createGroupOpen: boolean;
  setCreateGroupOpen: (open: boolean) => void;
  groupInfoOpen: boolean;
  setGroupInfoOpen: (open: boolean) => void;
  callNotice: string;
  setCallNotice: (text: string) => void;
  pushReminder: { open: boolean; dismiss: () => void; presented: boolean };
  sendWithCtrlEnter: boolean;
  setSendWithCtrlEnter: (on: boolean) => void;
}

/**
 * The conversation core of one signed-in session. This form holds no conversations yet; it runs
 * the session start (the key sequence and the real-time channel) and keeps the layout's state.
 */
export function use_chat_core(options: ChatCoreOptions): ChatCore {
  const { auth, onSessionLost } = options;
  const [reconnecting, setReconnecting] = useState(false);
  const [online, setOnline] = useState(false);
  const [selected, setSelected] = useState("");
  const [searchQuery, setSearchQuery] = useState("");
  const [lanOpen, setLanOpen] = useState(false);
  const [addContactOpen, setAddContactOpen] = useState(false);
  const [createGroupOpen, setCreateGroupOpen] = useState(false);
  const [groupInfoOpen, setGroupInfoOpen] = useState(false);
  const [callNotice, setCallNotice] = useState("");
  const [sendWithCtrlEnter, setSendWithCtrlEnter] = useState(false);

  const session_key = `${auth.user.id}\n${auth.sessionId}`;
  use_lasting_effect(session_key, () => {
    const closed = new AbortController();
    void run_key_sequence({ userId: auth.user.id, sessionId: auth.sessionId, deviceId: auth.deviceId, signal: closed.signal });
    const receive = (notice: RealtimeNotice) => {
      if (notice.type === "disconnected") {
        setReconnecting(true);
        setOnline(false);
      } else if (notice.type === "authenticated") {
        setReconnecting(false);
        setOnline(true);
      }
    };
    const client = create_realtime_client(receive, () => onSessionLost());
    client.start();
    return () => {
      closed.abort(new DOMException("会话已结束", "AbortError"));
      client.stop();
    };
  });

  const reload = useCallback(() => Promise.resolve(), []);
  const refreshConversationAvailability = useCallback(async () => false, []);
  const nothing = useCallback(() => {}, []);
  return useMemo(
    () => ({
      reconnecting,
      online,
      conversations: [],
      selected,
      setSelected,
      active: null,
      selectedRequest: null,
      unreadCounts: {},
      contactRequests: [],
      searchQuery,
      setSearchQuery,
      profile: { displayName: auth.user.displayName, avatarId: auth.user.avatarId },
      reload,
      refreshConversationAvailability,
      openSearchHit: nothing,
      applyGroupAvatar: nothing,
      refreshContacts: nothing,
      lanOpen,
      setLanOpen,
      addContactOpen,
      setAddContactOpen,
      createGroupOpen,
      setCreateGroupOpen,
      groupInfoOpen,
      setGroupInfoOpen,
      callNotice,
      setCallNotice,
      pushReminder: { open: false, dismiss: nothing, presented: false },
      sendWithCtrlEnter,
      setSendWithCtrlEnter,
    }),
    [
      reconnecting, online, selected, searchQuery, auth.user.displayName, auth.user.avatarId, reload,
      refreshConversationAvailability, nothing, lanOpen, addContactOpen, createGroupOpen, groupInfoOpen,
      callNotice, sendWithCtrlEnter,
    ],
  );
}
