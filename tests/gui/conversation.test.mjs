// The conversation view in the real program against a private stand-in: a direct conversation of
// 10,000 messages with 120 unread opens with the divider and the first unread message 36 px below
// the list's top; a message typed and sent with Enter reaches the stand-in and the peer's socket;
// the peer's reply appears at the bottom while the list follows. Screenshots at 1200 × 800 of a
// group conversation and of a friend request, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, openConversation, signedInScene, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "72001", password: "pw-conversation-a" };
const B = { account: "72002", password: "pw-conversation-b" };
const TOTAL = 10_000;
const UNREAD = 120;

const yesterday = (h, m) => {
  const d = new Date();
  d.setDate(d.getDate() - 1);
  d.setHours(h, m, 0, 0);
  return d.toISOString();
};

test("a long conversation opens at its first unread message, sends with Enter and follows the reply", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const scene = await signedInScene(standin, {
      screen: [2000, 1112],
      login: A,
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
          { accountNumber: "72003", displayName: "陈明远", password: "pw-conversation-c" },
          { accountNumber: "72004", displayName: "王磊", password: "pw-conversation-d" },
        ],
        contacts: [[A.account, B.account], [A.account, "72003"]],
        requests: [{ from: "72004", to: A.account, message: "你好，我是产品组的王磊，想加你讨论下周的发布计划。", source: "group", sourceGroupName: "产品讨论组" }],
        conversations: [
          { kind: "direct", members: [{ account: A.account, lastReadSeq: String(TOTAL - UNREAD) }, B.account], generate: { count: TOTAL, from: [B.account] } },
          {
            kind: "group",
            name: "产品讨论组",
            members: [{ account: A.account, lastReadSeq: "5" }, B.account, "72003"],
            joinNotices: true,
            messages: [
              { from: B.account, text: "发布说明的初稿放在群文件里了，大家看一下。", acceptedAt: yesterday(17, 20) },
              { from: A.account, text: "收到，我今晚看完给意见。", acceptedAt: yesterday(17, 26) },
              { from: "72003", text: "这条发错群了", recalled: true, acceptedAt: yesterday(17, 40) },
              { from: "72003", text: "下午三点的评审改到会议室 B，记得带上电脑。" },
              { from: B.account, text: "好的，我把演示环境也准备好。" },
              { from: "72003", text: "另外，测试报告今天下班前发出来。" },
            ],
          },
        ],
      },
    });
    const { page, seeded } = scene;
    const [direct, group] = seeded.conversations;
    const request = seeded.requests[0];
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");

    // Opening: the divider, and the first unread message 36 px below the list's top.
    await openConversation(page, direct);
    const first_unread = String(TOTAL - UNREAD + 1);
    let seen = null;
    const placed = await waitFor(async () => {
      const box = await page.execute(`
        const list = document.querySelector(".message-list");
        const row = list && list.querySelector('[data-message-seq="' + arguments[0] + '"]');
        if (!row) return null;
        return {
          offset: Math.round(row.getBoundingClientRect().top - list.getBoundingClientRect().top),
          divider: row.parentElement.querySelector("[data-unread-divider]") !== null,
          dividers: document.querySelectorAll("[data-unread-divider]").length,
        };`, first_unread);
      seen = box;
      // The divider joins with the next render after the placement; the row then stays at its place.
      return box && box.offset === 36 && box.dividers === 1 ? box : undefined;
    }, 30000, "the first unread message 36 px below the top").catch(async (error) => {
      const page_state = await page.execute(`return window.__quorvinProbe.page(arguments[0]);`, direct).catch(() => null);
      throw new Error(`${error.message}; last seen ${JSON.stringify(seen)}, page ${JSON.stringify(page_state)}`);
    });
    assert.deepEqual(placed, { offset: 36, divider: true, dividers: 1 });

    // B listens on a socket of its own.
    const b = await standin.signIn(B.account, B.password);
    const socket = await standin.socket(b.accessToken);
    await socket.drain();

    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    // Typed and sent with Enter: the stand-in has it, and B's socket gets it.
    const text = "今晚八点前把评审意见发你。";
    await page.waitForElement(`textarea[data-conversation="${direct}"]`);
    await page.type(`textarea[data-conversation="${direct}"]`, text + "\uE007");
    const arrived = await waitFor(async () => {
      const frame = await socket.next(20000).catch(() => null);
      if (!frame || frame.body.case !== "newMessage" || frame.body.value.conversationId !== direct) return undefined;
      const payload = frame.body.value.payload?.body;
      return { text: payload?.case === "plain" ? new TextDecoder().decode(payload.value) : null, seq: String(frame.body.value.seq) };
    }, 40000, "the message on B's socket");
    assert.equal(arrived.text, text);
    const listed = await standin.api(b.accessToken, "GET", `/conversations/${direct}/messages?beforeSeq=${Number(arrived.seq) + 1}&limit=1`);
    assert.equal(listed.body.messages.at(-1).text, text);

    // B's reply shows at the bottom while the list follows.
    const reply = await control.send({ userId: seeded.users[B.account], conversationId: direct, text: "好的，辛苦了！" });
    // Waits for the reply's row as the last one, then measures after two frames (the follow
    // scroll's own turn), so a list that stays where it was shows as a gap.
    await waitFor(() => page.execute(`
      const rows = document.querySelectorAll(".message-list [data-message-seq]");
      return rows.length > 0 && rows[rows.length - 1].getAttribute("data-message-seq") === String(arguments[0]);`,
    reply.message.seq), 30000, "the reply as the last row");
    const gap = await page.execute(`
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const list = document.querySelector(".message-list");
      return Math.round(list.scrollHeight - list.scrollTop - list.clientHeight);`);
    assert.ok(gap <= 1, `the list did not follow the reply to the bottom: ${gap} px above it`);

    // The looks, in the program at 1200 × 800.
    assert.deepEqual(await page.execute(`return [window.innerWidth, window.innerHeight];`), [1200, 800]);
    for (const theme of ["light", "dark"]) {
      // The first visit sends the group's read mark, so the second shows no unread divider.
      const read = theme === "dark";
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await openConversation(page, group);
      await waitFor(() => page.execute(`
        const list = document.querySelector(".message-list");
        return Boolean(list && list.querySelector(".message-recall-notice") && list.querySelector(".message-system-notice")
          && (arguments[1] || document.querySelector("[data-unread-divider]")) && document.querySelectorAll(".message-day-divider").length >= 2
          && document.querySelector(".message-sender-name") && document.querySelector('textarea[data-conversation="' + arguments[0] + '"]'));`, group, read),
      30000, "the group's rows");
      await page.execute(`await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await page.screenshot(`conversation-${theme}-program.png`);

      await page.execute(`window.__quorvinProbe.select("request:" + arguments[0]);`, request);
      await page.waitForElement(".friend-request-review, section[aria-label='好友申请']", 20000);
      await page.execute(`await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`);
      await page.screenshot(`friend-request-${theme}-program.png`);
    }

    socket.close();
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
