// Reactions and pinned messages in the real program against a private stand-in, with B and C
// scripted through the stand-in's test client: B's 👍 on A's message shows as A's chip after one
// more snapshot query; A's tap makes it two and pressed; an emoji from A's menu strip adds a chip.
// In a group where A is an admin, A pins B's message for everyone from the menu: B's list has it
// and A's bar shows it; C, a plain member, is refused; A's delete of it is refused as pinned; B's
// recall takes it out of A's bar and its event row goes. Screenshots of both.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { chooseMenuEntry, cleanup, openConversation, openMessageMenu, signedInScene, sleep, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "75001", password: "pw-reactions-a" };
const B = { account: "75002", password: "pw-reactions-b" };
const C = { account: "75003", password: "pw-reactions-c" };
const LIKE = "\u{1F44D}";

const settle = `await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));`;

// The chips of the row holding `text`, as "label|pressed".
const chips = `
  const rows = [...document.querySelectorAll(".message-list [data-message-id]")].filter((row) => row.textContent.includes(arguments[0]));
  const row = rows[rows.length - 1];
  if (!row) return null;
  return [...row.querySelectorAll(".reaction-chip")].map((chip) => chip.getAttribute("aria-label") + "|" + chip.getAttribute("aria-pressed"));`;

test("reactions show and toggle, and a shared pin shows in the bar until its message is recalled", { timeout: 300_000 }, async () => {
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
          { kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "明天上午十点评审。" }, { from: A.account, text: "好的，我准备一下材料。" }] },
          {
            kind: "group",
            name: "发布小组",
            members: [{ account: B.account, role: "OWNER" }, { account: A.account, role: "ADMIN" }, C.account],
            messages: [{ from: C.account, text: "发布清单放在共享盘了。" }, { from: B.account, text: "本周五晚上八点发布。" }, { from: C.account, text: "收到。" }],
          },
        ],
      },
    });
    const { page, seeded } = scene;
    const [direct, group] = seeded.conversations;
    const b = await standin.signIn(B.account, B.password);
    const c = await standin.signIn(C.account, C.password);
    const a_session = (await control.users()).users.find((u) => u.accountNumber === A.account).sessions[0].id;
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");

    // The direct conversation: its snapshot is asked for once.
    const own_text = "好的，我准备一下材料。";
    await openConversation(page, direct);
    const query_key = `POST /conversations/${direct}/reactions/query`;
    const put_key = `PUT /conversations/${direct}/reactions`;
    await waitFor(async () => ((await control.counters(a_session))[query_key] >= 1 ? true : undefined), 20000, "the first snapshot query");
    const own_id = await page.execute(
      `const rows = [...document.querySelectorAll(".message-list [data-message-id]")].filter((row) => row.textContent.includes(arguments[0])); return rows[rows.length - 1].dataset.messageId;`,
      own_text,
    );

    // B reacts: A's chip appears without a reload, after exactly one more query.
    const put = await standin.api(b.accessToken, "PUT", `/conversations/${direct}/reactions`, { messageId: own_id, emoji: LIKE, selected: true });
    assert.deepEqual(put.body, { ok: true });
    await waitFor(async () => ((await page.execute(chips, own_text))?.join() === "赞，1 人|false" ? true : undefined), 15000, "B's chip");
    assert.equal((await control.counters(a_session))[query_key], 2, "the opening snapshot and one after B's reaction");

    // A taps it: two, pressed, one PUT.
    await page.clickFound(
      `const rows = [...document.querySelectorAll(".message-list [data-message-id]")].filter((row) => row.textContent.includes(arguments[0]));
       return rows[rows.length - 1]?.querySelector(".reaction-chip") ?? null;`,
      [own_text],
    );
    await waitFor(async () => ((await page.execute(chips, own_text))?.join() === "赞，2 人|true" ? true : undefined), 15000, "A's tap");
    assert.equal((await control.counters(a_session))[put_key], 1);

    // An emoji from the menu's strip adds a chip and closes the menu.
    await openMessageMenu(page, own_text);
    await page.waitForElement('.message-menu [role="group"][aria-label="表情回应"]', 10000);
    await page.click('.reaction-strip-item[aria-label="火热"]');
    await waitFor(async () => ((await page.execute(`return document.querySelector(".message-menu") === null;`)) ? true : undefined), 5000, "the menu closed");
    await waitFor(async () => ((await page.execute(chips, own_text))?.includes("火热，1 人|true") ? true : undefined), 15000, "the strip's chip");
    await sleep(1200);
    // The picture: B's message with its menu and strip beside A's message and its chips.
    await openMessageMenu(page, "明天上午十点评审。");
    await page.execute(`document.documentElement.dataset.theme = "light";`);
    await page.execute(settle);
    await page.screenshot("reactions-light-program.png");
    await page.execute(`document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })); document.querySelector(".message-menu")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);

    // The group: A, an admin, pins B's message for everyone.
    const pinned_text = "本周五晚上八点发布。";
    await openConversation(page, group);
    await page.waitForElement(`textarea[data-conversation="${group}"]`);
    await waitFor(async () => ((await page.execute(chips, pinned_text)) !== null ? true : undefined), 15000, "B's message in the group");
    // The direct conversation's snapshot was asked for on opening, after B's reaction, after A's
    // tap and after the strip's reaction (a tap's answer and its notice may share one query).
    const queries_when_left = (await control.counters(a_session))[query_key];
    assert.ok(queries_when_left >= 4, `snapshot queries of the direct conversation while it was open: ${queries_when_left}`);
    await openMessageMenu(page, pinned_text);
    await chooseMenuEntry(page, "为所有人置顶");
    const b_pins = await waitFor(async () => {
      const reply = await standin.api(b.accessToken, "GET", `/conversations/${group}/pins?afterSeq=0`);
      return reply.body.pins.length === 1 ? reply.body : undefined;
    }, 15000, "the pin in B's list");
    assert.deepEqual([b_pins.pins[0].scope, b_pins.pins[0].message.text, b_pins.pins[0].actorName], ["EVERYONE", pinned_text, "周宁"]);
    const pinned_id = b_pins.pins[0].message.id;
    await waitFor(
      async () => ((await page.execute(`return [...document.querySelectorAll(".pinned-message")].map((e) => e.textContent);`)).some((t) => t.includes(pinned_text) && t.includes("你的群置顶")) ? true : undefined),
      15000,
      "the pin in A's bar",
    );
    await waitFor(async () => ((await page.execute(`return document.querySelectorAll(".pin-event-row").length;`)) === 1 ? true : undefined), 15000, "the pin's event row");

    // C, a plain member, may not; A's delete is refused while it is pinned.
    const refused = await standin.api(c.accessToken, "POST", `/conversations/${group}/pins`, { messageId: pinned_id, scope: "EVERYONE", remove: false });
    assert.deepEqual([refused.status, refused.body.error], [403, "message_pin_forbidden"]);
    await openMessageMenu(page, pinned_text);
    await chooseMenuEntry(page, "为所有人删除");
    await waitFor(async () => ((await page.execute(`return document.querySelector(".message-menu-error")?.textContent ?? document.querySelector(".ui-notice, [role=alert]")?.textContent ?? "";`)).includes("已置顶的消息不能删除") ? true : undefined), 10000, "the delete refused");
    await page.execute(`document.querySelector(".message-menu")?.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));`);

    // Two more shared pins for the picture of the bar.
    for (const text of ["发布清单放在共享盘了。", "收到。"]) {
      const id = await page.execute(
        `const rows = [...document.querySelectorAll(".message-list [data-message-id]")].filter((row) => row.textContent.includes(arguments[0])); return rows[rows.length - 1].dataset.messageId;`,
        text,
      );
      assert.equal((await standin.api(b.accessToken, "POST", `/conversations/${group}/pins`, { messageId: id, scope: "EVERYONE", remove: false })).status, 204);
    }
    await waitFor(async () => ((await page.execute(`return document.querySelectorAll(".pinned-message").length;`)) === 3 ? true : undefined), 15000, "three pins in the bar");
    await page.execute(`document.documentElement.dataset.theme = "dark";`);
    await page.execute(settle);
    await page.screenshot("pinned-bar-dark-program.png");
    await page.execute(`document.documentElement.dataset.theme = "light";`);

    // B recalls it (through the control path: the seeded message may be older than the recall
    // window by now on a loaded machine): it leaves A's bar, and its event row goes.
    await control.recall({ userId: seeded.users[B.account], conversationId: group, messageId: pinned_id });
    await waitFor(
      async () => ((await page.execute(`return [...document.querySelectorAll(".pinned-message")].map((e) => e.textContent);`)).every((t) => !t.includes(pinned_text)) ? true : undefined),
      15000,
      "the recalled pin gone from the bar",
    );
    await waitFor(
      async () => ((await page.execute(`return [...document.querySelectorAll(".pin-event-row")].map((e) => e.textContent);`)).every((t) => !t.includes(pinned_text)) ? true : undefined),
      15000,
      "its event row gone",
    );

    // Read once the program has ended, so no late request can still come: none after leaving it.
    await scene.quit(page);
    assert.equal((await control.counters(a_session))[query_key], queries_when_left, "no snapshot query of the direct conversation after leaving it");
  } finally {
    await standin.stop();
  }
});
