import { afterEach, describe, expect, it, vi } from "vitest";
import { monotonic_now, record_server_time, reset_server_clock } from "../../service/client/clock";
import { can_delete_for_everyone, can_recall, type GroupRole } from "./message-rules";
import { direct, group, message } from "./test-records";

const SERVICE = Date.parse("2026-03-01T12:00:00.000Z");
const at = (ms: number) => new Date(ms).toISOString();

afterEach(() => {
  vi.useRealTimers();
  reset_server_clock();
});

describe("can_recall", () => {
  it.each([
    ["5 minutes ahead", 300_000],
    ["5 minutes behind", -300_000],
    ["right", 0],
  ])("judges the 2 minutes by the service clock with the local clock %s", (_, offset) => {
    vi.useFakeTimers({ toFake: ["Date"] });
    vi.setSystemTime(SERVICE + offset);
    record_server_time(at(SERVICE), monotonic_now());
    expect(can_recall(message({ senderUserId: "me", acceptedAt: at(SERVICE - 119_000) }), "me")).toBe(true);
    expect(can_recall(message({ senderUserId: "me", acceptedAt: at(SERVICE - 120_000) }), "me")).toBe(false);
  });

  it.each([
    ["another user's message", { senderUserId: "u2" }, false],
    ["an already recalled one", { recalledAt: at(SERVICE - 1000) }, false],
    ["one accepted after now (clock noise)", { acceptedAt: at(SERVICE + 1) }, false],
    ["an unreadable time", { acceptedAt: "soon" }, false],
    ["an own fresh one", {}, true],
  ])("%s: %s", (_, overrides, expected) => {
    const m = message({ senderUserId: "me", acceptedAt: at(SERVICE - 1000), ...overrides });
    expect(can_recall(m, "me", SERVICE)).toBe(expected);
  });
});

describe("can_delete_for_everyone", () => {
  const dm = direct("c1");
  const assistant = direct("c1", { otherUser: { ...dm.otherUser!, isFileAssistant: true } });
  const grp = group("c1", { group: { ...group("c1").group!, ownerUserId: "boss" } });
  const cases: [string, Parameters<typeof can_delete_for_everyone>[0], string, GroupRole | null, boolean][] = [
    ["direct, own", dm, "me", null, true],
    ["direct, the peer's", dm, "u2", null, true],
    ["file assistant, own", assistant, "me", null, false],
    ["group member, own", grp, "me", "MEMBER", true],
    ["group member, another's", grp, "u2", "MEMBER", false],
    ["group admin, another's", grp, "u2", "ADMIN", true],
    ["group role OWNER, another's", grp, "u2", "OWNER", true],
    ["group without a role, another's", grp, "u2", null, false],
    ["no conversation", null, "me", null, false],
  ];
  it.each(cases)("%s", (_, conversation, sender, role, expected) => {
    expect(can_delete_for_everyone(conversation, message({ senderUserId: sender }), "me", role)).toBe(expected);
  });

  it("the group owner by ownerUserId, and never for a message of another conversation", () => {
    expect(can_delete_for_everyone(grp, message({ senderUserId: "u2" }), "boss", "MEMBER")).toBe(true);
    expect(can_delete_for_everyone(dm, message({ conversationId: "c2" }), "me", null)).toBe(false);
    expect(can_delete_for_everyone(grp, message({ conversationId: "c2", senderUserId: "me" }), "me", "OWNER")).toBe(false);
  });
});
