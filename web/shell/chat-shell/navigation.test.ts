import { describe, expect, it } from "vitest";
import {
  conversation_obscured,
  initial_navigation,
  keeps_contacts_filter,
  navigate,
  settle_overlays,
  shown_invitation,
  without_invitation,
  type NavigationEvent,
  type NavigationState,
} from "./navigation";

const busy: NavigationState = {
  ...initial_navigation,
  page: "settings",
  scope: "contacts",
  contactsFilter: "lin",
  selectedContact: { id: "u2" },
  contactDetailsId: "c1",
  memberDetails: { conversationId: "g1", userId: "u3" },
  shareGroupId: "g1",
};
const closed = { contactDetailsId: "", memberDetails: null, shareGroupId: "" };

describe("dock items", () => {
  it.each([
    ["chat", true, "r1", { page: "chat", scope: "chat" }, [{ type: "clear-search" }, { type: "select", id: "" }]],
    ["contacts", true, "r1", { page: "contacts", scope: "contacts" }, [{ type: "clear-search" }, { type: "select", id: "request:r1" }]],
    ["contacts", false, "r1", { page: "contacts", scope: "contacts" }, [{ type: "clear-search" }, { type: "select", id: "" }]],
    ["contacts", true, null, { page: "contacts", scope: "contacts" }, [{ type: "clear-search" }, { type: "select", id: "" }]],
    ["settings", true, "r1", { page: "settings", scope: "contacts" }, []],
    ["me", false, null, { page: "me", scope: "contacts" }, []],
  ] as const)("%s at %s width (701 px or more) with request %s", (item, wide, first, expected, steps) => {
    const outcome = navigate(busy, { type: "dock-item-chosen", item, wide, firstRequestId: first });
    expect(outcome.state).toMatchObject({ ...expected, ...closed, selectedContact: null });
    expect(outcome.steps).toEqual(steps);
  });
});

describe("the other rows", () => {
  const rows: [string, NavigationEvent, Partial<NavigationState>, unknown[]][] = [
    [
      "a conversation chosen in the list",
      { type: "conversation-chosen", id: "c2" },
      { page: "chat", scope: "contacts", ...closed },
      [{ type: "group-info", open: false }, { type: "select", id: "c2" }],
    ],
    ["a search hit", { type: "search-hit-chosen" }, { page: "chat" }, []],
    [
      "details of a group",
      { type: "details-requested", id: "g1", kind: "GROUP" },
      { page: "chat", ...closed },
      [{ type: "select", id: "g1" }, { type: "group-info", open: true }],
    ],
    [
      "details of a direct conversation",
      { type: "details-requested", id: "d1", kind: "DIRECT" },
      { page: "chat", ...closed, contactDetailsId: "d1" },
      [{ type: "select", id: "d1" }, { type: "group-info", open: false }],
    ],
    [
      "a friend request in the directory",
      { type: "friend-request-chosen", id: "r2" },
      { page: "contacts", selectedContact: null, ...closed },
      [{ type: "select", id: "request:r2" }],
    ],
    ["a contact in the directory", { type: "contact-chosen", contact: { id: "u9" } }, { page: "contacts", selectedContact: { id: "u9" } }, []],
    [
      "a conversation opened from the directory",
      { type: "opened-from-directory", id: "c3" },
      { page: "chat", scope: "chat" },
      [{ type: "select", id: "c3" }, { type: "reload" }],
    ],
    [
      "a conversation started from add-contact",
      { type: "conversation-started", id: "c4", dialog: "add-contact" },
      { page: "chat", scope: "chat" },
      [{ type: "close-dialog", dialog: "add-contact" }, { type: "reload" }, { type: "select", id: "c4" }],
    ],
    [
      "a group created",
      { type: "conversation-started", id: "g5", dialog: "create-group" },
      { page: "chat", scope: "chat" },
      [{ type: "close-dialog", dialog: "create-group" }, { type: "reload" }, { type: "select", id: "g5" }],
    ],
    [
      "a chat started from the contact page",
      { type: "chat-started-from-contact", id: "c6" },
      { page: "chat", scope: "chat", selectedContact: null },
      [{ type: "clear-search" }, { type: "select", id: "c6" }],
    ],
    [
      "show_conversation",
      { type: "show-conversation", id: "c7" },
      { page: "chat", scope: "chat", selectedContact: null, ...closed },
      [{ type: "group-info", open: false }, { type: "clear-search" }, { type: "select", id: "c7" }],
    ],
    [
      "a friend-request notification",
      { type: "notification-opened", id: "request:r3" },
      { page: "contacts", scope: "contacts", selectedContact: null, ...closed },
      [],
    ],
    ["a message notification", { type: "notification-opened", id: "c8" }, { page: "chat", scope: "chat", ...closed }, []],
  ];
  it.each(rows)("%s", (_name, event, expected, steps) => {
    const outcome = navigate(busy, event);
    expect(outcome.state).toMatchObject(expected);
    expect(outcome.steps).toEqual(steps);
  });
});

describe("derived rules", () => {
  it("keeps the contacts filter only for the contacts scope while unlocked", () => {
    expect(keeps_contacts_filter(busy, false)).toBe(true);
    expect(keeps_contacts_filter(busy, true)).toBe(false);
    expect(keeps_contacts_filter({ ...busy, scope: "chat" }, false)).toBe(false);
  });

  it.each([
    ["nothing", initial_navigation, null, false],
    ["a URL token", initial_navigation, "AbCdEf123456", true],
    ["contact details", { ...initial_navigation, contactDetailsId: "c1" }, null, true],
    ["a member's details", { ...initial_navigation, memberDetails: { conversationId: "g1", userId: "u3" } }, null, true],
    ["a group's share dialog", { ...initial_navigation, shareGroupId: "g1" }, null, true],
    ["the settings page", { ...initial_navigation, page: "settings" }, null, true],
    ["the contacts page without a contact", { ...initial_navigation, page: "contacts" }, null, false],
    ["the contacts page with a contact", { ...initial_navigation, page: "contacts", selectedContact: { id: "u" } }, null, true],
  ] as const)("the chat view is covered by %s: %s", (_name, state, token, covered) => {
    expect(conversation_obscured(state as NavigationState, token)).toBe(covered);
  });

  describe("overlays stay only over the conversation they were opened for, and only when drawn", () => {
    const all: NavigationState = { ...busy, messageInvitation: { token: "t", source: "g1" }, contactDetailsId: "", page: "chat" };
    const group = { id: "g1", kind: "GROUP", peer: false } as const;
    it.each([
      ["the group still open", "g1", group, {}],
      ["another conversation", "d1", { id: "d1", kind: "DIRECT", peer: true }, { messageInvitation: null, memberDetails: null, shareGroupId: "" }],
      ["nothing open", "", null, { messageInvitation: null, memberDetails: null, shareGroupId: "" }],
    ] as const)("%s", (_name, selected, open, dropped) => {
      const next = settle_overlays(all, selected, open);
      expect(next).toEqual({ ...all, ...dropped });
      if (Object.keys(dropped).length === 0) expect(next).toBe(all);
    });
    it.each([
      ["with its peer", true, "d1"],
      ["of a deleted account", false, ""],
    ])("contact details of a direct conversation %s", (_name, peer, kept) => {
      const state = { ...initial_navigation, contactDetailsId: "d1" };
      expect(settle_overlays(state, "d1", { id: "d1", kind: "DIRECT", peer }).contactDetailsId).toBe(kept);
    });
  });

  it("shows a message invitation of the selected conversation over the URL's, else the URL's", () => {
    const state = { ...initial_navigation, messageInvitation: { token: "m", source: "c1" } };
    expect(shown_invitation(state, "c1", "u")).toEqual({ token: "m", source: "c1" });
    expect(shown_invitation(state, "c2", "u")).toEqual({ token: "u", source: null });
    expect(shown_invitation(state, "c2", null)).toBeNull();
  });

  it("closing a URL invitation removes both parameters and keeps the others", () => {
    expect(without_invitation(new URLSearchParams("a=1&g=x&groupInvite=y")).toString()).toBe("a=1");
  });
});
