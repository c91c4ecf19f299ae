// Read marks and read receipts in the real program against a private stand-in, with B and C
// scripted through the stand-in's test client: three messages from B give the list badge 3 and
// opening the conversation sends one read mark that clears it; A's direct message shows "未读",
// then "已读" once B reads; in a group A's message shows "发送成功", then "1 人已读" once C reads,
// and the readers dialog lists C. Screenshots of the direct ticks and the readers dialog.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, openConversation, signedInScene, sleep, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "74001", password: "pw-receipts-a" };
const B = { account: "74002", password: "pw-receipts-b" };
const C = { account: "74003", password: "pw-receipts-c" };

// The row of the newest message whose text is `text`, with what its receipt parts say.
const rowState = `
  const rows = [...document.querySelectorAll(".message-list [data-message-seq]")]
    .filter((row) => row.textContent.includes(arguments[0]));
  const row = rows[rows.length - 1];
  if (!row) return null;
  const tick = row.querySelector(".message-read-tick");
  const readers = row.querySelector(".message-readers-button");
  const sent = row.querySelector(".message-readers-mark");
  return {
    id: row.dataset.messageId,
    seq: row.dataset.messageSeq,
    tick: tick ? tick.getAttribute("aria-label") : null,
    readers: readers ? readers.textContent.trim() : null,
    sent: sent ? sent.textContent.trim() : null,
  };`;

const badge = `
  const row = document.querySelector('[data-conversation-id="' + arguments[0] + '"]');
  const el = row && row.querySelector(".conversation-unread");
  return el ? el.textContent.trim() : "";`;

async function sendTyped(page, conversation, text) {
  await page.waitForElement(`textarea[data-conversation="${conversation}"]`);
  await page.type(`textarea[data-conversation="${conversation}"]`, text + "\uE007");
  return waitFor(async () => {
    const state = await page.execute(rowState, text);
    // A pending row carries a local id (and a provisional seq) until the service accepts it.
    return state && !state.id.startsWith("local:") ? state : undefined;
  }, 30000, `"${text}" accepted`);
}

const settle = `await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

test("read marks clear the badge, and receipts turn into 已读 and the readers list", { timeout: 280_000 }, async () => {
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
          { accountNumber: C.account, displayName: "陈明远", password: C.password },
        ],
        contacts: [[A.account, B.account], [A.account, C.account]],
        conversations: [
          { kind: "direct", members: [{ account: A.account, lastReadSeq: "2" }, B.account], messages: [{ from: B.account, text: "周末的方案我发你邮箱了。" }, { from: A.account, text: "好，我看一下。" }] },
          { kind: "group", name: "发布小组", members: [{ account: A.account, lastReadSeq: "1" }, B.account, C.account], messages: [{ from: C.account, text: "今天下午对一下发布清单。" }] },
        ],
      },
    });
    const { page, seeded } = scene;
    const [direct, group] = seeded.conversations;
    const b = await standin.signIn(B.account, B.password);
    const c = await standin.signIn(C.account, C.password);
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");

    // Three messages from B while A looks at the group: the direct row's badge says 3.
    await openConversation(page, group);
    for (const text of ["在吗？", "评审材料改好了。", "你有空看一下吗？"]) await control.send({ userId: seeded.users[B.account], conversationId: direct, text });
    let shown = null;
    await waitFor(async () => ((shown = await page.execute(badge, direct)) === "3" ? true : undefined), 20000, "the badge 3").catch((error) => {
      throw new Error(`${error.message}; the badge said ${JSON.stringify(shown)}`);
    });

    // Opening the conversation sends one read mark, and the badge goes.
    await control.resetCounters();
    await openConversation(page, direct);
    await waitFor(async () => ((await page.execute(badge, direct)) === "" ? true : undefined), 20000, "the badge cleared");
    // Longer than the 5 s flush: a confirmed mark is not sent again.
    await sleep(6000);
    const counters = await control.counters();
    assert.equal(counters[`POST /conversations/${direct}/read`], 1, JSON.stringify(counters));

    // A's direct message: 未读 until B reads, then 已读 from B's receipt.
    const direct_text = "材料我看完了，晚上给你意见。";
    const mine = await sendTyped(page, direct, direct_text);
    await waitFor(async () => ((await page.execute(rowState, direct_text))?.tick === "未读" ? true : undefined), 10000, "未读");
    const read = await standin.api(b.accessToken, "POST", `/conversations/${direct}/read`, { seq: mine.seq });
    assert.equal(read.status, 200, JSON.stringify(read.body));
    const read_at = Date.now();
    await waitFor(async () => ((await page.execute(rowState, direct_text))?.tick === "已读" ? true : undefined), 5000, "已读 from B's receipt");
    console.log(`direct receipt shown ${Date.now() - read_at} ms after B's read mark`);
    for (const theme of ["light", "dark"]) {
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await page.execute(settle);
      await page.screenshot(`receipts-direct-${theme}-program.png`);
    }

    // A's group message: 发送成功 until C reads, then "1 人已读" from the readers poll.
    await openConversation(page, group);
    const group_text = "清单我更新到第三版了。";
    const ours = await sendTyped(page, group, group_text);
    await waitFor(async () => ((await page.execute(rowState, group_text))?.sent === "发送成功" ? true : undefined), 10000, "发送成功");
    const c_read = await standin.api(c.accessToken, "POST", `/conversations/${group}/read`, { seq: ours.seq });
    assert.equal(c_read.status, 200, JSON.stringify(c_read.body));
    const c_read_at = Date.now();
    await waitFor(async () => ((await page.execute(rowState, group_text))?.readers === "1 人已读" ? true : undefined), 15000, "1 人已读");
    console.log(`group readers shown ${Date.now() - c_read_at} ms after C's read mark`);

    // The dialog lists C.
    await page.clickFound(`
      const rows = [...document.querySelectorAll(".message-list [data-message-seq]")].filter((row) => row.textContent.includes(arguments[0]));
      return rows[rows.length - 1]?.querySelector(".message-readers-button") ?? null;`, [group_text]);
    const listed = await waitFor(() => page.execute(`
      const dialog = document.querySelector('.message-readers-dialog');
      const list = dialog && dialog.querySelector('[aria-label="已读用户列表"]');
      return list && list.textContent.includes("陈明远") ? { text: dialog.textContent } : null;`), 10000, "C in the readers dialog");
    assert.match(listed.text, /共 1 位已读用户/);
    assert.doesNotMatch(listed.text, /林晓雨/);
    for (const theme of ["light", "dark"]) {
      await page.execute(`document.documentElement.dataset.theme = arguments[0];`, theme);
      await page.execute(settle);
      await page.screenshot(`readers-dialog-${theme}-program.png`);
    }

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
