// The chat stays uncovered in the real program against a private stand-in, with B scripted
// through the stand-in's test client: A opens a group, opens its information from the header name
// and closes it (nothing may stay over the chat), then opens a direct conversation where B's new message
// is read-marked (the stand-in lists A as its reader) and the list follows it to the bottom.
// On "设置", with the conversation still selected, B's next message becomes a system toast on
// the fake notification server. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import {
  cleanup, clickText, driveProgramWithStandin, signInWithForm, signedIn, startNotificationServer, startStandinScene, waitFor,
} from "./harness.mjs";

after(cleanup);

const A = { account: "75001", password: "pw-cover-a" };
const B = { account: "75002", password: "pw-cover-b" };
const EARLIER = 60;

const lastRow = `
  const rows = document.querySelectorAll(".message-list [data-message-seq]");
  return rows.length > 0 ? rows[rows.length - 1].getAttribute("data-message-seq") : null;`;

test("a clicked group header leaves the chat uncovered: read marks, following and toasts go on", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const seeded = await control.seed({
      users: [
        { accountNumber: A.account, displayName: "周宁", password: A.password },
        { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        { accountNumber: "75003", displayName: "陈明远", password: "pw-cover-c" },
      ],
      contacts: [[A.account, B.account]],
      conversations: [
        { kind: "direct", members: [{ account: A.account, lastReadSeq: String(EARLIER) }, B.account], generate: { count: EARLIER, from: [B.account] } },
        { kind: "group", name: "发布小组", members: [A.account, B.account, "75003"], messages: [{ from: "75003", text: "今天下午对一下发布清单。" }] },
      ],
    });
    const [direct, group] = seeded.conversations;
    const userB = seeded.users[B.account];

    const scene = await startStandinScene(standin, { screen: [2000, 1112] });
    const server = await startNotificationServer(scene.env);
    const page = await driveProgramWithStandin(scene.env, scene.home);
    await signInWithForm(page, A);
    const b = await standin.signIn(B.account, B.password);
    const chat = () => page.execute(`return window.__quorvinProbe.chat();`);
    await waitFor(async () => {
      const s = await chat();
      return s.conversationLoad === "ready" && s.online;
    }, 30000, "the conversation list and the real-time channel");

    // The group, opened from the list; its header name is clicked as a user would.
    await page.click(`.conversation-item[data-conversation-id="${group}"]`);
    await waitFor(async () => (await chat()).selected === group, 10000, "the group selected");
    await page.waitForElement(".conversation-header .conversation-header-group");
    await page.click(".conversation-header .conversation-header-title");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].group-info-dialog") !== null;`)) || undefined, 10000, "the group information");
    await clickText(page, "dialog[open].group-info-dialog button", "关闭群聊信息");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open]") === null;`)) || undefined, 10000, "the group information to close");
    const covered = await page.execute(`return {
      dialogs: document.querySelectorAll('dialog[open], [role="dialog"], [role="alertdialog"]').length,
      page: document.querySelector(".chat-shell").dataset.page,
    };`);
    assert.deepEqual(covered, { dialogs: 0, page: "chat" }, "the group information, closed, leaves nothing over the chat");

    // The direct conversation: it opens at its newest message.
    await page.click(`.conversation-item[data-conversation-id="${direct}"]`);
    await waitFor(async () => (await page.execute(lastRow)) === String(EARLIER), 30000, "the direct conversation's newest row");

    // B's new message: the list follows it, and A's read mark reaches the stand-in.
    const first = (await control.send({ userId: userB, conversationId: direct, text: "评审材料改好了，你看一下。" })).message;
    await waitFor(async () => (await page.execute(lastRow)) === first.seq, 30000, "B's message as the last row");
    const gap = await page.execute(`
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const list = document.querySelector(".message-list");
      return Math.round(list.scrollHeight - list.scrollTop - list.clientHeight);`);
    assert.ok(gap <= 1, `the list did not follow B's message to the bottom: ${gap} px above it`);
    const readers = await waitFor(async () => {
      const answer = await standin.api(b.accessToken, "POST", `/conversations/${direct}/message-readers`, { messageIds: [first.id] });
      assert.equal(answer.status, 200, JSON.stringify(answer.body));
      return answer.body.readers.length > 0 && answer.body.readers;
    }, 15000, "A's read mark on the stand-in");
    assert.deepEqual(readers.map((r) => r.id), [seeded.users[A.account]]);
    // A's read mark says A was looking at the conversation, so B's message was no toast.
    assert.deepEqual(await server.calls(), [], "no toast while A looks at the conversation");

    // On "设置", with the conversation still selected, B's next message is a system toast.
    await page.click('.app-dock [data-page="settings"]');
    await page.waitForElement('.chat-shell[data-page="settings"]');
    assert.equal((await chat()).selected, direct);
    const second = (await control.send({ userId: userB, conversationId: direct, text: "设置页上也要提醒我。" })).message;
    const toast = await waitFor(async () => (await server.calls()).find((call) => call.body.includes("设置页上也要提醒我。")), 15000, "B's toast");
    assert.equal(toast.summary, "林晓雨");
    assert.ok(second.id);

    // Back on the chat page (the dock leaves no conversation open), the conversation opened again
    // ends with that message.
    await page.click('.app-dock [data-page="chat"]');
    await page.waitForElement(signedIn);
    await page.click(`.conversation-item[data-conversation-id="${direct}"]`);
    let seen = null;
    await waitFor(async () => (seen = await page.execute(lastRow)) === second.seq, 15000, "B's second message as the last row").catch(async (error) => {
      const state = await page.execute(`return { chat: window.__quorvinProbe.chat(), page: window.__quorvinProbe.page(arguments[0]), rows: document.querySelectorAll(".message-list [data-message-seq]").length };`, direct);
      throw new Error(`${error.message}; last row ${seen}, ${JSON.stringify(state)}`);
    });

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
