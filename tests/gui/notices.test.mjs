// Real-time notices in the real program against a private stand-in, the window hidden to the
// (fake) tray and a fake notification server on the private bus: a message of B becomes a toast
// with B's name and text, a muted conversation stays silent, invoking the toast shows the window
// with that conversation selected and loaded from a fresh record, and B's recall withdraws the
// shown notification. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import {
  cleanup, closeToTray, driveProgramWithStandin, shownProgramWindow, signInWithForm, sleep, startNotificationServer, startStandinScene, tools, waitFor,
} from "./harness.mjs";

after(cleanup);

test("notices become toasts, open their conversation and are withdrawn on recall", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const seeded = await control.seed({
      users: [
        { accountNumber: "70001", displayName: "甲方", password: "notice-pw-1" },
        { accountNumber: "70002", displayName: "乙方", password: "notice-pw-2" },
        { accountNumber: "70003", displayName: "丙方", password: "notice-pw-3" },
      ],
      conversations: [
        { kind: "direct", members: ["70001", "70002"], messages: [{ from: "70002", text: "早上好" }] },
        { kind: "direct", members: [{ account: "70001", notificationMuted: true }, "70003"] },
      ],
    });
    const [withB, muted] = seeded.conversations;
    const userB = seeded.users["70002"];
    const userC = seeded.users["70003"];

    const { display, env, home, tray, quit } = await startStandinScene(standin);
    const server = await startNotificationServer(env);
    after(() => server.stop());

    const page = await driveProgramWithStandin(env, home);
    await signInWithForm(page, { account: "70001", password: "notice-pw-1" });
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);
    const chat = () => page.execute(`return window.__quorvinProbe.chat();`);
    const start = await waitFor(async () => {
      const s = await chat();
      return s.conversationLoad === "ready" && s.online && s;
    }, 30000, "the snapshot and the real-time channel");
    assert.ok(start.listedIds.includes(withB) && start.listedIds.includes(muted), JSON.stringify(start));
    // The shell's notification list, as its update events tell the page.
    const entryIds = () => page.execute(`return window.__quorvinProbe.shownNotifications();`);

    // Hidden to the tray: nobody is looking at any conversation.
    await tray.command("wait main_tray");
    await closeToTray(display);

    // The muted conversation's message first: when B's toast is there, the muted one would be too.
    await control.send({ userId: userC, conversationId: muted, text: "静音会话的消息" });
    const first = (await control.send({ userId: userB, conversationId: withB, text: "你好，甲方" })).message;
    const [toast] = await waitFor(async () => {
      const calls = await server.calls();
      return calls.length > 0 && calls;
    }, 15000, "a toast");
    await sleep(500);
    const calls = await server.calls();
    assert.equal(calls.length, 1, `one toast, none for the muted conversation: ${JSON.stringify(calls)}`);
    assert.equal(toast.summary, "乙方");
    assert.ok(toast.body.includes("你好，甲方"), toast.body);
    await waitFor(async () => (await entryIds()).includes(first.id), 5000, "the notification in the shell's list");
    assert.equal((await chat()).liveMessageCounts[muted], 1, "the muted message is still taken");

    // Invoking the toast shows the window with the conversation selected and loaded from a fresh record.
    // Showing the window also runs the focus pass (one snapshot and one request load, when the
    // window gets the focus in time): the entry load is what GET /conversations adds beyond it.
    const entryLoads = (c) => (c["GET /conversations"] ?? 0) - (c["GET /contact-requests"] ?? 0);
    const before = entryLoads(await control.counters(sessionId));
    await server.invoke(toast.id, "default");
    await waitFor(() => shownProgramWindow(display), 10000, "the window to show");
    await waitFor(async () => (await chat()).selected === withB, 10000, "the conversation selected");
    const window = await waitFor(async () => {
      const p = await page.execute(`return window.__quorvinProbe.page(arguments[0]);`, withB);
      return p.ready && p.loading === null && p.entryId !== null && p;
    }, 15000, "the entry load");
    assert.equal(window.lastSeq, first.seq, "the window reaches the new message");
    assert.equal(window.accessDenied, false);
    await sleep(500);
    assert.equal(entryLoads(await control.counters(sessionId)), before + 1, "one fresh record for the entry load");

    // Hidden again, a second message of B is shown; B's recall withdraws it.
    await closeToTray(display, "the window to hide again");
    const second = (await control.send({ userId: userB, conversationId: withB, text: "稍后撤回" })).message;
    await waitFor(async () => (await entryIds()).includes(second.id), 15000, "the second notification");
    await control.recall({ userId: userB, conversationId: withB, messageId: second.id });
    await waitFor(async () => !(await entryIds()).includes(second.id), 15000, "the recalled message's notification to go");

    await quit(page);
  } finally {
    await standin.stop();
  }
});
