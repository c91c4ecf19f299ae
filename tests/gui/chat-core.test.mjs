// The chat core in the real program against a private stand-in: signed in as 10001, the probe
// shows the demo conversations and the friend request, the service counted two snapshots and two
// request loads for the session (the session start's, then the forced pass when the real-time
// channel authenticates), and after sign-out none of that session's requests arrives. A group
// looked at keeps its roster across a send and the snapshot after it: the service serves the
// group's members once.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, openConversation, signedInScene, signInWithForm, startStandinScene, waitFor } from "./harness.mjs";

after(cleanup);

test("the chat core's snapshot and requests in the program, and silence after sign-out", { timeout: 200_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { env, home, quit } = await startStandinScene(standin);
    const { control } = standin;

    // What the service lists for 10001, read by a session of its own.
    const reference = await standin.signIn("10001", "demo-password-1");
    const expected = (await standin.api(reference.accessToken, "GET", "/conversations?summary=1")).body.conversations.map((c) => c.id).sort();
    const requests = (await standin.api(reference.accessToken, "GET", "/contact-requests?scope=incoming")).body.incoming.map((r) => r.id);
    assert.equal(expected.length, 3);
    assert.equal(requests.length, 1);

    const page = await driveProgramWithStandin(env, home);
    await signInWithForm(page);
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);

    const summary = await waitFor(async () => {
      const s = await page.execute(`return window.__quorvinProbe.chat();`);
      return s.conversationLoad === "ready" && s.requestLoad === "ready" ? s : undefined;
    }, 30000, "the snapshot and the requests");
    assert.deepEqual([...summary.listedIds].sort(), expected);
    assert.deepEqual(summary.requestIds, requests);
    assert.equal(summary.selected, "");
    await openConversation(page, expected[0]);
    assert.equal((await page.execute(`return window.__quorvinProbe.chat();`)).selected, expected[0]);

    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    await waitFor(async () => {
      const c = await control.counters(sessionId);
      return c["GET /conversations"] >= 2 && c["GET /contact-requests"] >= 2;
    }, 15000, "the forced pass of the authentication");

    await page.execute(`await window.__quorvinProbe.signOut();`);
    await page.waitForElement(".login-page", 10000);
    const before = await control.counters(sessionId);

    await quit(page);
    // Read once the program has ended: nothing of the old session came after the sign-out, and
    // in all it asked once at the start and once for the authentication's pass.
    const settled = await control.counters(sessionId);
    assert.deepEqual(settled, before, "no request of the old session after sign-out");
    assert.equal(settled["GET /conversations"], 2, "the start's snapshot and the authentication's");
    assert.equal(settled["GET /contact-requests"], 2, "the start's request load and the authentication's");
  } finally {
    await standin.stop();
  }
});

test("a group looked at keeps its roster across a send: the service serves its members once", { timeout: 200_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const me = { account: "76001", password: "pw-roster-a" };
    const { page, seeded, quit } = await signedInScene(standin, {
      login: me,
      seed: {
        users: [
          { accountNumber: me.account, displayName: "周宁", password: me.password },
          { accountNumber: "76002", displayName: "林晓雨", password: "pw-roster-b" },
          { accountNumber: "76003", displayName: "陈明远", password: "pw-roster-c" },
        ],
        conversations: [
          { kind: "group", name: "发布小组", members: [me.account, "76002", "76003"], messages: [{ from: "76003", text: "今天下午对一下发布清单。" }] },
        ],
      },
    });
    const [group] = seeded.conversations;
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);
    const members = `GET /conversations/${group}/members`;
    const roster = () => page.execute(`return window.__quorvinProbe.roster(arguments[0]);`, group);

    // The real-time channel's authentication loads the snapshot again: counted from after it.
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    await page.execute(`await window.__quorvinProbe.reload();`);
    await standin.control.resetCounters();
    await openConversation(page, group);
    const loaded = await waitFor(async () => {
      const r = await roster();
      return r && r.updatedAt > 0 && !r.fetching ? r : undefined;
    }, 30000, "the group's roster");
    assert.equal((await standin.control.counters(sessionId))[members], 1);

    // Typed and sent with Enter; the send brings a snapshot, and one more is loaded after it.
    const text = "名单不变";
    await page.waitForElement(`textarea[data-conversation="${group}"]`);
    await page.type(`textarea[data-conversation="${group}"]`, text + "\uE007");
    await waitFor(() => page.execute(`
      return [...document.querySelectorAll(".message-list .message-text")].some((row) => row.textContent === arguments[0]);`, text),
    30000, "the sent message in the list");
    await waitFor(async () => ((await standin.control.counters(sessionId))["GET /conversations"] ?? 0) >= 1, 30000, "the snapshot after the send");
    await page.execute(`await window.__quorvinProbe.reload();`);
    // A dropped roster is gone from the cache, or loading again, the moment the snapshot commits.
    assert.deepEqual(await roster(), loaded, "the roster after the snapshots");

    // After the program has exited no request can follow: the members were served once.
    await quit(page);
    assert.equal((await standin.control.counters(sessionId))[members], 1);
  } finally {
    await standin.stop();
  }
});
