// Forwarding in the real program against a private stand-in, B and C scripted through the
// stand-in's test client, C a contact of A without a conversation. A drag-selects three messages
// with real pointer input (xdotool), one carrying B's file, and forwards them to
// C: the direct conversation is opened once and one message arrives; C reads a chat record of
// three entries and may fetch the file's key. A's card opens the viewer with the file and the
// forwarder; once the file is deleted the entry says so at the next check. A second forward whose
// first reply is dropped leaves one message when sent again. "复制" of two messages puts their
// plain text on the clipboard (the second added by a real click on its row). A screenshot of the
// forward dialog.
// Run with tsx (for the stand-in's client and the record parser).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { parse_chat_record } from "../../web/messages/model/chat-record.ts";
import { chooseMenuEntry, cleanup, invokeScript, openConversation, openMessageMenu, shownProgramWindow, signedInScene, sleep, waitFor, x11 } from "./harness.mjs";

after(cleanup);

const A = { account: "76001", password: "pw-forward-a" };
const B = { account: "76002", password: "pw-forward-b" };
const C = { account: "76003", password: "pw-forward-c" };
const TEXTS = ["周五的评审材料在这里。", "好的，我看一下。", "附件是第三版。"];
const FILENAME = "评审材料-第三版.pdf";

const settle = `await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

/** The centre of an element's box in window coordinates (the page fills the window). */
const centreOf = `
  const rows = [...document.querySelectorAll(".message-list article[data-message-id]")].filter((row) => row.textContent.includes(arguments[0]));
  const el = rows[rows.length - 1]?.querySelector(arguments[1]);
  if (!el) return null;
  el.scrollIntoView({ block: "center" });
  const box = el.getBoundingClientRect();
  return [Math.round((box.left + box.width / 2) * devicePixelRatio), Math.round((box.top + box.height / 2) * devicePixelRatio)];`;

/** Clicks the enabled button `label` under `scope` through WebDriver once it is there; answers true. */
const clickButton = async (page, label, scope = "") => {
  await page.clickFound(
    `return [...document.querySelectorAll(arguments[1] + " button")].find((x) => x.textContent.trim() === arguments[0] && !x.disabled) ?? null;`,
    [label, scope], 10000, `the button ${label}`,
  );
  return true;
};

test("forwarding a selection as a chat record, its viewer and copying a selection", { timeout: 420_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const scene = await signedInScene(standin, {
      screen: [1400, 900],
      login: A,
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
          { accountNumber: C.account, displayName: "陈明远", password: C.password },
        ],
        contacts: [[A.account, B.account], [A.account, C.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: TEXTS[0] }, { from: A.account, text: TEXTS[1] }] }],
      },
    });
    const { page, seeded, display } = scene;
    const [withB] = seeded.conversations;
    const users = await control.users();
    const id_of = (account) => users.users.find((u) => u.accountNumber === account).id;
    const a_session = users.users.find((u) => u.accountNumber === A.account).sessions[0].id;

    // B's file message, through a complete seeded file.
    const file = await control.createFile({ conversationId: withB, uploader: B.account, filename: FILENAME, size: 4096, mime: "application/pdf", seed: "forward", complete: true });
    const descriptor = { ...file, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "" };
    delete descriptor.fileKey;
    await control.send({ userId: id_of(B.account), conversationId: withB, text: TEXTS[2], files: [descriptor] });

    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");
    await openConversation(page, withB);
    await page.waitForElement(`[data-message-file="${file.id}"]`, 20000);

    const window_id = await waitFor(() => shownProgramWindow(display), 10000, "the window");
    const realClick = async (text, selector) => {
      const point = await page.execute(centreOf, text, selector);
      assert.ok(point, `${selector} of "${text}"`);
      await sleep(150);
      await x11(display, "xdotool", ["mousemove", "--window", window_id, String(point[0]), String(point[1]), "click", "1"]);
    };
    const header = () => page.execute(`return document.querySelector(".conversation-header.is-selecting .conversation-header-title")?.textContent ?? null;`);

    // A press held on B's first message opens the mode; dragged to the file message it takes the
    // three; the release's click is swallowed (it would toggle the last row off again).
    const start = await page.execute(centreOf, TEXTS[0], ".message-time");
    await x11(display, "xdotool", ["mousemove", "--window", window_id, String(start[0]), String(start[1]), "mousedown", "1"]);
    await page.waitForElement('[role="group"][aria-label="多选操作"]', 10000);
    const end = await page.execute(centreOf, TEXTS[2], ".message-time");
    for (const step of [0.33, 0.66, 1]) {
      await x11(display, "xdotool", ["mousemove", "--window", window_id, String(end[0]), String(Math.round(start[1] + (end[1] - start[1]) * step))]);
      await sleep(120);
    }
    await x11(display, "xdotool", ["mouseup", "1"]);
    await waitFor(async () => ((await header()) === "已选 3 条" ? true : undefined), 10000, "three selected");
    const labels = await page.execute(`return [...document.querySelectorAll(".message-select-check input")].map((i) => i.getAttribute("aria-label"));`);
    assert.ok(labels.includes("选择 林晓雨 的消息，今天"), labels.join());

    // The forward dialog: C from the contacts, sent.
    await control.resetCounters();
    assert.equal(await clickButton(page, "转发", '[aria-label="多选操作"]'), true);
    await page.waitForElement("dialog[open].forward-dialog", 10000);
    await waitFor(async () => ((await page.execute(`return [...document.querySelectorAll(".forward-recipient")].some((b) => b.textContent.includes("陈明远"));`)) ? true : undefined), 15000, "C in the picker");
    await page.clickFound(`return [...document.querySelectorAll(".forward-recipient-list .forward-recipient")].find((b) => b.textContent.includes("陈明远")) ?? null;`);
    await page.execute(`document.documentElement.dataset.theme = "light";`);
    await page.execute(settle);
    await page.screenshot("forward-dialog-light-program.png");
    assert.equal(await clickButton(page, "发送聊天记录", "dialog[open].forward-dialog"), true);
    await waitFor(async () => ((await header()) === null && (await page.execute(`return document.querySelector("dialog[open].forward-dialog") === null;`)) ? true : undefined), 20000, "the mode ended");
    const counters = await control.counters(a_session);
    assert.equal(counters["POST /conversations"], 1, JSON.stringify(counters));

    // C has one message: a chat record of the three, and reads the file's key.
    const c = await standin.signIn(C.account, C.password);
    const listed = (await standin.api(c.accessToken, "GET", "/conversations")).body.conversations;
    const withC = listed.find((x) => x.kind === "DIRECT" && x.otherUser?.id === id_of(A.account)).id;
    const messagesOfC = async () => (await standin.api(c.accessToken, "GET", `/conversations/${withC}/messages?afterSeq=0&limit=50`)).body.messages.filter((m) => m.text?.startsWith("[聊天记录]"));
    const received = await messagesOfC();
    assert.equal(received.length, 1);
    const entries = parse_chat_record(received[0].text);
    assert.deepEqual(entries?.map((e) => e.text), [TEXTS[0], TEXTS[1], TEXTS[2]]);
    assert.deepEqual(entries[2].attachments, [{ kind: "文件", name: FILENAME, slot: 0 }]);
    assert.equal((await standin.api(c.accessToken, "GET", `/files/${file.id}/key`)).status, 200);

    // A's card in the conversation with C, its viewer with the file and the forwarder.
    await openConversation(page, withC);
    await waitFor(async () => ((await page.execute(`return document.querySelector(".message-list .chat-record-card")?.textContent ?? "";`)).includes("查看 3 条消息") ? true : undefined), 20000, "A's card");
    await page.click(".message-list .chat-record-card");
    await page.waitForElement(`dialog[open].chat-record-dialog [data-message-file="${file.id}"]`, 20000);
    assert.equal(await page.execute(`return document.querySelector("dialog[open] .chat-record-forwarder").textContent;`), "转发者：周宁");
    await control.deleteFile(file.id);
    await waitFor(
      async () => ((await page.execute(`return [...document.querySelectorAll("dialog[open] .chat-record-file-state")].map((e) => e.textContent);`)).includes("文件已被删除") ? true : undefined),
      25000,
      "the entry's file deleted at the next check",
    );
    await page.click('dialog[open].chat-record-dialog button[aria-label="关闭聊天记录"]');
    await waitFor(async () => ((await page.execute(`return document.querySelector("dialog[open]") === null;`)) ? true : undefined), 5000, "the viewer closed");

    // A second forward to C whose first reply is dropped: sent again, one message more.
    await openConversation(page, withB);
    await page.waitForElement(`textarea[data-conversation="${withB}"]`, 20000);
    await openMessageMenu(page, TEXTS[1]);
    await chooseMenuEntry(page, "多选");
    await page.waitForElement('[role="group"][aria-label="多选操作"]', 10000);
    await control.queueFailure({ path: `/conversations/${withC}/messages`, method: "POST", kind: "drop_reply", count: 1 });
    assert.equal(await clickButton(page, "转发", '[aria-label="多选操作"]'), true);
    await page.waitForElement("dialog[open].forward-dialog", 10000);
    await waitFor(async () => ((await page.execute(`return document.querySelectorAll(".forward-recent-list .forward-recipient").length;`)) === 1 ? true : undefined), 10000, "C among the recent");
    await page.click(".forward-recent-list .forward-recipient");
    assert.equal(await clickButton(page, "发送聊天记录", "dialog[open].forward-dialog"), true);
    // The dropped reply ends as the dialog's error, the mode still on (the message was stored all
    // the same); the same client message id goes with the second send, which adds nothing.
    const outcome = await waitFor(async () => {
      if ((await header()) === null) return "the mode ended";
      const error = await page.execute(`return document.querySelector("dialog[open] .forward-dialog-status.is-error")?.textContent ?? "";`);
      return error !== "" ? `error ${error}` : undefined;
    }, 30000, "the dropped reply's outcome");
    assert.equal(outcome, "error 转发失败，请重试");
    assert.equal((await messagesOfC()).length, 2, "stored before the reply was dropped");
    await clickButton(page, "发送聊天记录", "dialog[open].forward-dialog");
    await waitFor(async () => ((await header()) === null ? true : undefined), 20000, "the mode ended after the second send");
    assert.equal((await messagesOfC()).length, 2);

    // "复制" of two messages: their plain text on the clipboard, the mode ended.
    await openMessageMenu(page, TEXTS[0]);
    await chooseMenuEntry(page, "多选");
    await page.waitForElement('[role="group"][aria-label="多选操作"]', 10000);
    await realClick(TEXTS[1], ".message-time");
    await waitFor(async () => ((await header()) === "已选 2 条" ? true : undefined), 10000, "two selected");
    assert.equal(await clickButton(page, "复制", '[aria-label="多选操作"]'), true);
    await waitFor(async () => ((await header()) === null ? true : undefined), 10000, "the mode ended after copying");
    const clipboard = await page.execute(invokeScript, "clipboard_text", {});
    assert.deepEqual([clipboard.kind, clipboard.value], ["json", `${TEXTS[0]}\n${TEXTS[1]}`]);

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
