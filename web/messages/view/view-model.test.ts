import { describe, expect, it } from "vitest";
import { direct, group } from "../model/test-records";
import { composer_mode, conversation_kind, header_counts, list_read_seq, list_suspended } from "./view-model";

const roster = (role: string) => ({ members: [{ id: "me", displayName: "我", role, online: true }, { id: "x", displayName: "x", online: false }], pendingMembers: [] });
const restricted = (owner = "u1") => group("g", { group: { name: "G", avatarId: 3, memberCount: 9, onlineMemberCount: 4, ownerUserId: owner, inviteApprovalRequired: false, memberContactRestricted: false, fileSharingRestricted: true } });

describe("view model", () => {
  it.each([
    ["a direct conversation", direct("d"), null, "composer"],
    ["a deleted peer", direct("d", { otherUser: undefined }), null, "peer-deleted"],
    ["a plain member of a restricting group", restricted(), roster("MEMBER"), "images-only"],
    ["an unknown role in a restricting group", restricted(), null, "images-only"],
    ["an admin of a restricting group", restricted(), roster("ADMIN"), "composer"],
    ["the owner of a restricting group", restricted("me"), null, "composer"],
    ["an open group", group("g"), roster("MEMBER"), "composer"],
  ])("composer for %s", (_name, c, r, expected) => {
    expect(composer_mode(c, r, "me")).toBe(expected);
  });

  it("treats the file assistant as read through its next seq", () => {
    const assistant = direct("f", { nextSeq: "30", lastReadSeq: "2" });
    assistant.otherUser!.isFileAssistant = true;
    expect([conversation_kind(assistant), list_read_seq(assistant)]).toEqual(["file-assistant", "30"]);
    expect(list_read_seq(direct("d", { nextSeq: "30", lastReadSeq: "2" }))).toBe("2");
  });

  it("counts from the roster, else the group's numbers", () => {
    expect(header_counts(restricted(), roster("MEMBER"))).toEqual({ online: 1, total: 2 });
    expect(header_counts(restricted(), null)).toEqual({ online: 4, total: 9 });
  });

  it("suspends the list while locked, covered or behind a panel", () => {
    const none = { settings: false, lan: false, addContact: false, createGroup: false, groupInfo: false };
    expect(list_suspended({ locked: false, obscured: false, panels: none })).toBe(false);
    expect(list_suspended({ locked: true, obscured: false, panels: none })).toBe(true);
    expect(list_suspended({ locked: false, obscured: false, panels: { ...none, groupInfo: true } })).toBe(true);
  });
});
