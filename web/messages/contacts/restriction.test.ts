import { describe, expect, it } from "vitest";
import { addMember, contactShielded, newConversation } from "../../../tools/standin/src/conversations.ts";
import { member_restriction } from "./restriction";

const roles = ["OWNER", "ADMIN", "MEMBER"] as const;
type Role = (typeof roles)[number];
const manager = (r: Role) => r !== "MEMBER";

// Every viewer × member × restriction × contact: what the details and lists offer.
const table = roles.flatMap((viewer) =>
  roles.flatMap((member) =>
    [false, true].flatMap((restricted) =>
      [false, true].map((contact) => {
        const apart = restricted && !manager(viewer) && !manager(member);
        return {
          viewer,
          member,
          restricted,
          contact,
          want: { numberShown: !apart, addOffered: !contact && !(restricted && !manager(member)), chatOffered: !apart || contact },
        };
      }),
    ),
  ),
);

/** The service's own rule, on a group with two members of these roles (an owner needs a second group). */
function service_hides(restricted: boolean, viewer: Role, member: Role): boolean {
  const group = newConversation({ kind: "group", createdAt: "2026-01-01T00:00:00.000Z", memberContactRestricted: restricted });
  const v = addMember(group, "viewer", viewer);
  const m = addMember(group, "member", member);
  return contactShielded(group, v, m);
}

describe("member_restriction", () => {
  it.each(table)("viewer $viewer, member $member, restricted $restricted, contact $contact", ({ viewer, member, restricted, contact, want }) => {
    const got = member_restriction({ restricted, viewerRole: viewer, memberRole: member, isContact: contact });
    expect(got).toEqual(want);
    // The service hides exactly the numbers the interface does not show.
    expect(got.numberShown).toBe(!service_hides(restricted, viewer, member));
  });

  it("hides a plain member's number from a plain member but shows it to the owner", () => {
    const facts = { restricted: true, memberRole: "MEMBER", isContact: false };
    expect(member_restriction({ ...facts, viewerRole: "MEMBER" })).toEqual({ numberShown: false, addOffered: false, chatOffered: false });
    expect(member_restriction({ ...facts, viewerRole: "OWNER" })).toEqual({ numberShown: true, addOffered: false, chatOffered: true });
  });

  it("treats an unknown role as a plain member", () => {
    expect(member_restriction({ restricted: true, viewerRole: undefined, memberRole: undefined, isContact: false }).numberShown).toBe(false);
  });
});
