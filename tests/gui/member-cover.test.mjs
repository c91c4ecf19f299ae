// A group member's details, opened from a message row, cover the chat in the real program against
// a private stand-in. A opens a group where B wrote last (A's read mark reaches the stand-in),
// clicks B's avatar in that row and, while the details are open, B writes again: the message is a
// system toast on the fake notification server (A is not looking at the chat), and no read mark
// has reached the stand-in for it. Closing the details sends exactly one: the first read mark since
// the details opened is the one at B's new message. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, driveProgramWithStandin, signInWithForm, startNotificationServer, startStandinScene, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "76001", password: "pw-member-a" };
const B = { account: "76002", password: "pw-member-b" };

const openDialogs = `return [...document.querySelectorAll("dialog[open]")].map((d) => d.querySelector("h2")?.textContent ?? "");`;

test("a member's details from a message row: no read mark while they are open, one when closed", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const seeded = await control.seed({
      users: [
        { accountNumber: A.account, displayName: "周宁", password: A.password },
        { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        { accountNumber: "76003", displayName: "陈明远", password: "pw-member-c" },
      ],
      conversations: [
        {
          kind: "group",
          name: "发布小组",
          members: [A.account, B.account, "76003"],
          messages: [
            { from: "76003", text: "今天下午对一下发布清单。" },
            { from: B.account, text: "好的，我先整理。" },
          ],
        },
      ],
    });
    const [group] = seeded.conversations;
    const userA = seeded.users[A.account];
    const userB = seeded.users[B.account];

    const scene = await startStandinScene(standin, { screen: [2000, 1112] });
    const server = await startNotificationServer(scene.env);
    const page = await driveProgramWithStandin(scene.env, scene.home);
    await signInWithForm(page, A);
    const b = await standin.signIn(B.account, B.password);
    const readers = async (id) => {
      const answer = await standin.api(b.accessToken, "POST", `/conversations/${group}/message-readers`, { messageIds: [id] });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      return answer.body.readers.map((r) => r.id);
    };
    const readMarks = async () => (await control.counters())[`POST /conversations/${group}/read`] ?? 0;
    await waitFor(async () => {
      const s = await page.execute(`return window.__quorvinProbe.chat();`);
      return s.conversationLoad === "ready" && s.online;
    }, 30000, "the conversation list and the real-time channel");

    // The group opens at B's message, which A's read mark reaches.
    await page.click(`.conversation-item[data-conversation-id="${group}"]`);
    const last = await waitFor(async () => page.execute(`
      const rows = document.querySelectorAll(".message-list [data-message-id]");
      const row = rows[rows.length - 1];
      return row && row.textContent.includes("好的，我先整理。") ? row.getAttribute("data-message-id") : null;`), 30000, "B's message as the last row");
    await waitFor(async () => (await readers(last)).includes(userA) || undefined, 15000, "A's read mark at B's message");
    const before = await readMarks();

    // B's avatar in that row, once the roster is known (until then it is disabled).
    const avatar = `.message-list [data-message-id="${last}"] button.message-avatar:not([disabled])`;
    await page.waitForElement(avatar);
    await page.click(avatar);
    await waitFor(async () => (await page.execute(openDialogs)).includes("用户详情") || undefined, 10000, "B's details");

    // B writes while they are open: a toast, since A does not look at the chat, and no read mark.
    const text = "清单发在群文件里了。";
    const sent = (await control.send({ userId: userB, conversationId: group, text })).message;
    const toast = await waitFor(async () => (await server.calls()).find((call) => call.body.includes(text)), 15000, "B's message as a toast");
    assert.equal(toast.summary, "发布小组");
    assert.deepEqual(await readers(sent.id), [], "no reader of B's message while the details cover the chat");
    assert.equal(await readMarks(), before, "no read mark while the details cover the chat");

    // Closed, the chat is viewed again: one read mark, at B's new message.
    await page.click('dialog[open] button[aria-label="关闭用户详情"]');
    await waitFor(async () => (await page.execute(openDialogs)).length === 0 || undefined, 10000, "the details to close");
    await waitFor(async () => (await readers(sent.id)).includes(userA) || undefined, 15000, "A's read mark at B's new message");
    assert.equal(await readMarks(), before + 1, "exactly one read mark after closing");

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
