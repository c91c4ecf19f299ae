import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { startStandin, type Standin } from "../client.ts";

describe("the failure kind that commits and then drops the reply", () => {
  let s: Standin;
  before(async () => {
    s = await startStandin();
    await s.control.seed({
      users: [
        { accountNumber: "43001", displayName: "甲", password: "pw-a-43001" },
        { accountNumber: "43002", displayName: "乙", password: "pw-b-43002" },
      ],
    });
  });
  after(() => s.stop());

  it("runs the request, closes the connection unanswered, and then answers as usual", async () => {
    const a = await s.signIn("43001", "pw-a-43001");
    const b = await s.signIn("43002", "pw-b-43002");
    await s.control.queueFailure({ path: "/conversations", method: "POST", kind: "drop_reply" });
    await assert.rejects(s.api(a.accessToken, "POST", "/conversations", { otherUserId: b.user.id }));
    const list = await s.api(a.accessToken, "GET", "/conversations");
    const made = list.body.conversations.filter((c: { otherUser?: { id: string } }) => c.otherUser?.id === b.user.id);
    assert.equal(made.length, 1, "the dropped request was committed");
    const again = await s.api(a.accessToken, "POST", "/conversations", { otherUserId: b.user.id });
    assert.deepEqual([again.status, again.body.id], [200, made[0].id]);
  });
});
