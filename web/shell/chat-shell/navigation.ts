// Navigation of the signed-in layout: what each user action does to the layout's own state and
// which steps it asks of the conversation core. Pure; the window-width rule is passed in.

export type ChatPage = "chat" | "contacts" | "settings" | "me";
export type ListScope = "chat" | "contacts";

export interface ContactRef {
  id: string;
  [member: string]: unknown;
}

export interface MessageInvitation {
  token: string;
  /** The conversation whose message carried the invitation. */
  source: string;
}

export interface NavigationState {
  page: ChatPage;
  scope: ListScope;
  contactsFilter: string;
  selectedContact: ContactRef | null;
  /** The conversation whose contact details are open, or "". */
  contactDetailsId: string;
  messageInvitation: MessageInvitation | null;
  /** A member's details opened from a message row of a group. */
  memberDetails: MemberDetails | null;
  /** The group whose share dialog is open, or "". */
  shareGroupId: string;
}

export interface MemberDetails {
  conversationId: string;
  userId: string;
}

export const initial_navigation: NavigationState = {
  page: "chat",
  scope: "chat",
  contactsFilter: "",
  selectedContact: null,
  contactDetailsId: "",
  messageInvitation: null,
  memberDetails: null,
  shareGroupId: "",
};

/** The overlays that stand over one conversation, all closed. */
const no_overlays = { contactDetailsId: "", memberDetails: null, shareGroupId: "" } as const;

/** A step for the conversation core, applied in order. */
export type CoreStep =
  | { type: "select"; id: string }
  | { type: "clear-search" }
  | { type: "reload" }
  | { type: "group-info"; open: boolean }
  | { type: "close-dialog"; dialog: "add-contact" | "create-group" };

export type NavigationEvent =
  /** `wide`: the window is at least 701 pixels wide; `firstRequestId`: the first pending request. */
  | { type: "dock-item-chosen"; item: ChatPage; wide: boolean; firstRequestId: string | null }
  | { type: "conversation-chosen"; id: string }
  | { type: "search-hit-chosen" }
  | { type: "details-requested"; id: string; kind: "DIRECT" | "GROUP" }
  | { type: "friend-request-chosen"; id: string }
  | { type: "contact-chosen"; contact: ContactRef }
  | { type: "opened-from-directory"; id: string }
  | { type: "conversation-started"; id: string; dialog: "add-contact" | "create-group" }
  | { type: "chat-started-from-contact"; id: string }
  | { type: "show-conversation"; id: string }
  | { type: "notification-opened"; id: string };

export interface NavigationOutcome {
  state: NavigationState;
  steps: CoreStep[];
}

const request_prefix = "request:";

export function navigate(state: NavigationState, event: NavigationEvent): NavigationOutcome {
  switch (event.type) {
    case "dock-item-chosen": {
      const next = { ...state, ...no_overlays, page: event.item, selectedContact: null };
      if (event.item !== "chat" && event.item !== "contacts") return { state: next, steps: [] };
      const select =
        event.item === "contacts" && event.wide && event.firstRequestId !== null ? request_prefix + event.firstRequestId : "";
      return { state: { ...next, scope: event.item }, steps: [{ type: "clear-search" }, { type: "select", id: select }] };
    }
    case "conversation-chosen":
      // Another conversation: the overlays of the one before close with it.
      return {
        state: { ...state, ...no_overlays, page: "chat" },
        steps: [{ type: "group-info", open: false }, { type: "select", id: event.id }],
      };
    case "search-hit-chosen":
      return { state: { ...state, page: "chat" }, steps: [] };
    case "details-requested": {
      const select: CoreStep = { type: "select", id: event.id };
      if (event.kind === "GROUP") {
        return { state: { ...state, ...no_overlays, page: "chat" }, steps: [select, { type: "group-info", open: true }] };
      }
      return { state: { ...state, ...no_overlays, page: "chat", contactDetailsId: event.id }, steps: [select, { type: "group-info", open: false }] };
    }
    case "friend-request-chosen":
      return {
        state: { ...state, ...no_overlays, page: "contacts", selectedContact: null },
        steps: [{ type: "select", id: request_prefix + event.id }],
      };
    case "contact-chosen":
      return { state: { ...state, page: "contacts", selectedContact: event.contact }, steps: [] };
    case "opened-from-directory":
      return { state: { ...state, page: "chat", scope: "chat" }, steps: [{ type: "select", id: event.id }, { type: "reload" }] };
    case "conversation-started":
      return {
        state: { ...state, page: "chat", scope: "chat" },
        steps: [{ type: "close-dialog", dialog: event.dialog }, { type: "reload" }, { type: "select", id: event.id }],
      };
    case "chat-started-from-contact":
      return {
        state: { ...state, page: "chat", scope: "chat", selectedContact: null },
        steps: [{ type: "clear-search" }, { type: "select", id: event.id }],
      };
    case "show-conversation":
      return {
        state: { ...state, ...no_overlays, page: "chat", scope: "chat", selectedContact: null },
        steps: [{ type: "group-info", open: false }, { type: "clear-search" }, { type: "select", id: event.id }],
      };
    case "notification-opened": {
      const where: ChatPage = event.id.startsWith(request_prefix) ? "contacts" : "chat";
      return {
        state: { ...state, ...no_overlays, page: where, scope: where === "contacts" ? "contacts" : "chat", selectedContact: null },
        steps: [],
      };
    }
  }
}

/** The contacts filter is emptied while another scope is listed or the lock is shown. */
export function keeps_contacts_filter(state: NavigationState, locked: boolean): boolean {
  return state.scope === "contacts" && !locked;
}

/** The chat view counts as covered (no conversation is "viewed" then). */
export function conversation_obscured(state: NavigationState, url_token: string | null): boolean {
  return (
    url_token !== null ||
    state.messageInvitation !== null ||
    state.contactDetailsId !== "" ||
    state.memberDetails !== null ||
    state.shareGroupId !== "" ||
    state.page === "settings" ||
    state.page === "me" ||
    (state.page === "contacts" && state.selectedContact !== null)
  );
}

/** The open conversation as far as its overlays care: a direct one with a peer account, or a group. */
export interface OpenConversation {
  id: string;
  kind: "DIRECT" | "GROUP";
  /** A direct conversation whose peer account still exists. */
  peer: boolean;
}

/**
 * Only overlays that are drawn stay: each belongs to the conversation it was opened over, so a
 * change of conversation, however it came, closes it, and contact details need a peer to show.
 * The same state comes back when nothing is dropped.
 */
export function settle_overlays(state: NavigationState, selected: string, open: OpenConversation | null): NavigationState {
  const over = (id: string, kind: OpenConversation["kind"]) => open !== null && open.id === id && open.kind === kind;
  const invitation = state.messageInvitation !== null && state.messageInvitation.source !== selected;
  const details = state.contactDetailsId !== "" && !(over(state.contactDetailsId, "DIRECT") && open!.peer);
  const member = state.memberDetails !== null && !over(state.memberDetails.conversationId, "GROUP");
  const share = state.shareGroupId !== "" && !over(state.shareGroupId, "GROUP");
  if (!invitation && !details && !member && !share) return state;
  return {
    ...state,
    messageInvitation: invitation ? null : state.messageInvitation,
    contactDetailsId: details ? "" : state.contactDetailsId,
    memberDetails: member ? null : state.memberDetails,
    shareGroupId: share ? "" : state.shareGroupId,
  };
}

/** The invitation shown: a message invitation from the selected conversation, else the URL's. */
export function shown_invitation(
  state: NavigationState,
  selected: string,
  url_token: string | null,
): { token: string; source: string | null } | null {
  if (state.messageInvitation && state.messageInvitation.source === selected) {
    return { token: state.messageInvitation.token, source: state.messageInvitation.source };
  }
  return url_token !== null ? { token: url_token, source: null } : null;
}

/** The query string without the invitation parameters. */
export function without_invitation(search: URLSearchParams): URLSearchParams {
  const next = new URLSearchParams(search);
  next.delete("g");
  next.delete("groupInvite");
  return next;
}
