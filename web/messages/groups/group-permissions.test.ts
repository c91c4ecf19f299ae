import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { group_rights, type GroupRights } from "./group-permissions";

const table = JSON.parse(readFileSync(new URL("../../../tests/contract/group-permissions.json", import.meta.url), "utf8")) as {
  actions: Record<string, string>;
  rows: { viewer: string; target: string; allowed: string[] }[];
};
const ACTIONS = Object.keys(table.actions) as (keyof GroupRights)[];

describe("group_rights", () => {
  it.each(table.rows)("$viewer on $target allows exactly $allowed", (row) => {
    const rights = group_rights({
      viewerRole: row.viewer,
      targetRole: row.target === "self" ? row.viewer : row.target,
      self: row.target === "self",
      settings: { memberContactRestricted: false },
    });
    expect(ACTIONS.filter((action) => rights[action]).sort()).toEqual([...row.allowed].sort());
  });

  it("hides a plain member's number from a plain viewer only while member contact is restricted", () => {
    const shown = (viewerRole: string, targetRole: string, restricted: boolean, isContact = false) =>
      group_rights({ viewerRole, targetRole, self: false, settings: { memberContactRestricted: restricted }, isContact }).numberShown;
    expect(shown("MEMBER", "MEMBER", false)).toBe(true);
    expect(shown("MEMBER", "MEMBER", true)).toBe(false);
    expect(shown("MEMBER", "MEMBER", true, true)).toBe(false);
    expect(shown("MEMBER", "ADMIN", true)).toBe(true);
    expect(shown("ADMIN", "MEMBER", true)).toBe(true);
    expect(group_rights({ viewerRole: "MEMBER", targetRole: "MEMBER", self: true, settings: { memberContactRestricted: true } }).numberShown).toBe(true);
  });
});
