// The conversation list in the real program against a private stand-in, the others scripted
// through the stand-in's control calls: pinning the oldest of three conversations puts it on top,
// also after a restart; a removed conversation returns when its peer writes; searching a peer's
// account number finds the direct conversation; a message in a muted conversation leaves the
// shell's notification list without an entry while one of another conversation arrives.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, closeToTray, conversationMenuEntry, driveProgramWithStandin, signedInScene, tools, waitFor } from "./harness.mjs";

after(cleanup);

const order = (page) => page.execute(`return [...document.querySelectorAll(".conversation-item")].map((e) => e.dataset.conversationId);`);

test("pin order across a restart, a removed conversation returning, search by account number, a muted conversation's silence", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const at = (minutes) => new Date(Date.now() - minutes * 60_000).toISOString();
    const scene = await signedInScene(standin, {
      login: { account: "72001", password: "list-pw-1", remember: true },
      seed: {
        users: [
          { accountNumber: "72001", displayName: "甲", password: "list-pw-1" },
          { accountNumber: "72002", displayName: "乙", password: "list-pw-2" },
          { accountNumber: "72003", displayName: "丙", password: "list-pw-3" },
          { accountNumber: "72004", displayName: "丁", password: "list-pw-4" },
        ],
        contacts: [["72001", "72002"], ["72001", "72003"], ["72001", "72004"]],
        conversations: [
          { kind: "direct", members: ["72001", "72002"], messages: [{ from: "72002", text: "最早的", acceptedAt: at(30) }] },
          { kind: "direct", members: ["72001", "72003"], messages: [{ from: "72003", text: "中间的", acceptedAt: at(20) }] },
          { kind: "direct", members: ["72001", "72004"], messages: [{ from: "72004", text: "最新的", acceptedAt: at(10) }] },
        ],
      },
    });
    const { display, env, home, tray, quit, seeded } = scene;
    const [withB, withC, withD] = seeded.conversations;
    const users = seeded.users;
    let { page } = scene;
    const chat = () => page.execute(`return window.__quorvinProbe.chat();`);
    await waitFor(async () => (await chat()).conversationLoad === "ready" && (await order(page)).length >= 3, 30000, "the list");
    const withoutAssistant = async () => (await order(page)).filter((id) => [withB, withC, withD].includes(id));
    assert.deepEqual(await withoutAssistant(), [withD, withC, withB], "latest activity first");

    // Pinning the oldest puts it on top; the service keeps it pinned for the next start.
    await conversationMenuEntry(page, withB, "置顶聊天");
    await waitFor(async () => (await order(page))[0] === withB, 10000, "the pinned conversation on top");
    await waitFor(() => page.execute(`return !!document.querySelector('.conversation-item[data-conversation-id="' + arguments[0] + '"] [aria-label="已置顶"]');`, withB), 5000, "the pin mark");
    await quit(page);
    page = await driveProgramWithStandin(env, home);
    await page.waitForElement('.conversation-item[data-conversation-id]', 30000);
    await waitFor(async () => (await chat()).conversationLoad === "ready" && (await order(page)).length >= 3, 30000, "the list after the restart");
    assert.equal((await order(page))[0], withB, "still on top after the restart");
    assert.deepEqual((await withoutAssistant()).slice(1), [withD, withC]);

    // Removed from the list, D's conversation returns when D writes.
    await conversationMenuEntry(page, withD, "从列表中移除");
    await waitFor(async () => !(await order(page)).includes(withD), 10000, "the removed conversation gone");
    await waitFor(async () => (await chat()).online, 30000, "the real-time channel");
    await control.send({ userId: users["72004"], conversationId: withD, text: "我又来了" });
    await waitFor(async () => (await order(page)).includes(withD), 15000, "the conversation back on the list");

    // Searching B's account number lists the direct conversation with B.
    await page.click('.sidebar-header button[aria-label="搜索"]');
    await page.type(".sidebar-header input[type=search]", "72002");
    await waitFor(async () => {
      const shown = await order(page);
      return shown.length === 1 && shown[0] === withB;
    }, 15000, "the search finding the conversation with B");
    await page.click('.sidebar-header button[aria-label="退出搜索"]');
    await waitFor(async () => (await order(page)).length >= 4, 10000, "the whole list again");

    // Muted: C's message brings no notification while D's does.
    await conversationMenuEntry(page, withC, "消息免打扰");
    await waitFor(() => page.execute(`return !!document.querySelector('.conversation-item[data-conversation-id="' + arguments[0] + '"] [aria-label="消息免打扰"]');`, withC), 10000, "the muted mark");
    await tray.command("wait main_tray");
    await closeToTray(display);
    // The shell's notification list (message_notifications), as its update events tell the page.
    const notifications = () => page.execute(`return window.__quorvinProbe.shownNotifications();`);
    assert.deepEqual(await notifications(), []);
    const muted = (await control.send({ userId: users["72003"], conversationId: withC, text: "静音中的消息" })).message;
    await waitFor(async () => (await chat()).liveMessageCounts[withC] === 1, 15000, "the muted message taken");
    const loud = (await control.send({ userId: users["72004"], conversationId: withD, text: "该提醒的消息" })).message;
    const list = await waitFor(async () => {
      const shown = await notifications();
      return shown.length > 0 && shown;
    }, 15000, "the other conversation's notification");
    assert.deepEqual(list, [loud.id], `no entry of the muted conversation (${muted.id})`);

    await quit(page);
  } finally {
    await standin.stop();
  }
});
