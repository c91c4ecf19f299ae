// Contacts in the real program against a private stand-in, with B and C scripted through the
// stand-in's test client: A finds B by number from "更多功能" → "添加联系人" and sends a request
// with a note; B accepts, and B appears on A's contacts page from the contacts-changed notice
// alone (one more GET /contacts of A's session); A's remark "老同学" shows on the contacts page,
// in the conversation list and in the conversation's header; C's request shows under "好友请求"
// with its dot, and accepting it in the review pane opens the new direct conversation.
// Screenshots of the dialog, the contacts page and the user details, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, openConversation, signedInScene, waitFor, themeShots } from "./harness.mjs";

after(cleanup);

const A = { account: "75001", password: "pw-contacts-a" };
const B = { account: "75002", password: "pw-contacts-b" };
const C = { account: "75003", password: "pw-contacts-c" };

const texts = `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`;


test("adding, accepting, remarks and a request answered in the review pane", { timeout: 280_000 }, async () => {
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
      },
    });
    const { page, seeded } = scene;
    const b = await standin.signIn(B.account, B.password);
    const c = await standin.signIn(C.account, C.password);
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);

    // "更多功能" → "添加联系人", B's number, the card after the lookup, a request with a note.
    await page.click('.sidebar-header button[aria-label="更多功能"]');
    await clickText(page, '[role="menuitem"]', "添加联系人");
    await page.waitForElement("dialog[open] input[name=accountNumber]", 10000);
    await page.type("dialog[open] input[name=accountNumber]", B.account);
    await page.waitForElement("dialog[open] .add-contact-card", 10000);
    assert.deepEqual(await page.execute(texts, "dialog[open] .add-contact-card-number"), [`登录号码 ${B.account}`]);
    await themeShots(page, "add-contact");
    await page.type("dialog[open] textarea[name=note]", "我是周宁，上周会上见过。");
    await clickText(page, "dialog[open] button", "发送请求");
    await waitFor(async () => ((await page.execute(texts, "dialog[open] .add-contact-state")).includes("好友请求已发送，等待对方处理") ? true : undefined), 10000, "the sent state");
    const incoming = (await standin.api(b.accessToken, "GET", "/contact-requests?scope=incoming")).body.incoming;
    assert.deepEqual(incoming.map((r) => [r.user.id, r.message, r.source]), [[seeded.users[A.account], "我是周宁，上周会上见过。", "number_search"]]);
    await page.click("dialog[open] button[aria-label='关闭添加联系人']");

    // The contacts page, loaded and empty; then B accepts and appears without a reload.
    await page.click(".app-dock .dock-item[data-page=contacts]");
    await waitFor(async () => ((await page.execute(texts, ".contacts-status")).includes("暂无联系人，点击右上角添加") ? true : undefined), 15000, "the empty contacts page");
    const before = (await control.counters(sessionId))["GET /contacts"] ?? 0;
    const accepted = await standin.api(b.accessToken, "POST", `/contact-requests/${incoming[0].id}/accept`);
    assert.equal(accepted.status, 200, JSON.stringify(accepted.body));
    await waitFor(async () => ((await page.execute(texts, ".contacts-contact .contacts-entry-name")).includes("林晓雨") ? true : undefined), 15000, "B on the contacts page").catch(async (error) => {
      const shown = await page.execute(`return document.querySelector(".contacts-directory")?.textContent ?? null;`);
      throw new Error(`${error.message}; the page showed ${JSON.stringify(shown)}, counters ${JSON.stringify(await control.counters(sessionId))}`);
    });
    assert.equal((await control.counters(sessionId))["GET /contacts"], before + 1, "one more GET /contacts of A's session");

    // The remark "老同学" from B's details: the contacts page, the list and the header show it.
    await clickText(page, ".contacts-contact .contacts-entry-name", "林晓雨");
    await page.waitForElement(".user-details-page .user-details-remark", 10000);
    await clickText(page, ".user-details-page button", "设置备注");
    await page.waitForElement("dialog[open] input[name=name]", 10000);
    await page.type("dialog[open] input[name=name]", "老同学\uE007");
    await waitFor(async () => ((await page.execute(texts, ".user-details-page .user-details-remark")).includes("备注：老同学") ? true : undefined), 10000, "the remark button");
    assert.deepEqual(await page.execute(texts, ".contacts-contact .contacts-entry-name"), ["老同学"]);
    assert.equal((await standin.api(b.accessToken, "GET", "/contacts")).body.contacts[0].remark, "", "a remark is private");
    await themeShots(page, "contacts-page");

    const direct = accepted.body.conversationId;
    await page.click(".app-dock .dock-item[data-page=chat]");
    await page.waitForElement(`[data-conversation-id="${direct}"]`, 15000);
    await waitFor(async () => ((await page.execute(texts, `[data-conversation-id="${direct}"] .conversation-title`)).includes("老同学") ? true : undefined), 10000, "the remark in the list");
    await openConversation(page, direct);
    await waitFor(async () => ((await page.execute(texts, ".conversation-header .conversation-header-title")).includes("老同学") ? true : undefined), 10000, "the remark in the header");
    await page.click(".conversation-header button.conversation-header-title");
    await page.waitForElement("dialog[open].user-details-dialog .user-details-remark", 10000);
    await themeShots(page, "user-details");
    await page.click("dialog[open] button[aria-label='关闭用户详情']");

    // C's request arrives by the notice, with its dot; accepting it opens the new conversation.
    const asked = await standin.api(c.accessToken, "POST", "/contact-requests", { accountNumber: A.account, message: "你好，我是陈明远" });
    assert.equal(asked.status, 204, JSON.stringify(asked.body));
    await page.click(".app-dock .dock-item[data-page=contacts]");
    await waitFor(async () => ((await page.execute(texts, ".contacts-requests .contacts-entry-name")).includes("陈明远") ? true : undefined), 15000, "C's request");
    assert.deepEqual(await page.execute(texts, ".contacts-requests .contacts-section-title"), ["好友请求"]);
    assert.equal(await page.execute(`return document.querySelectorAll('.contacts-request [aria-label="待处理好友请求"]').length;`), 1);
    await clickText(page, ".contacts-request .contacts-entry-name", "陈明远");
    await page.waitForElement(".conversation-request .conversation-request-actions", 10000);
    await clickText(page, ".conversation-request-actions button", "通过申请");
    const opened = await waitFor(async () => {
      const { selected } = await page.execute(`return window.__quorvinProbe.chat();`);
      return selected !== "" && !selected.startsWith("request:") ? selected : undefined;
    }, 15000, "the new direct conversation selected");
    const with_c = (await standin.api(c.accessToken, "POST", "/conversations", { otherUserId: seeded.users[A.account] })).body.id;
    assert.equal(opened, with_c);
    await waitFor(async () => ((await page.execute(texts, ".conversation-header .conversation-header-title")).includes("陈明远") ? true : undefined), 10000, "C's conversation shown");
    assert.deepEqual((await standin.api(c.accessToken, "GET", "/contacts")).body.contacts.map((x) => x.accountNumber), [A.account]);

    // Read once the program has ended, so no late request can still come: after the page's first
    // load, one for B's acceptance, two for the remark (its answer and its notice), one on opening
    // the conversation, one for C's request and one for accepting it; a duplicate anywhere shows.
    await scene.quit(page);
    assert.equal((await control.counters(sessionId))["GET /contacts"], before + 6, "GET /contacts of A's session in all");
  } finally {
    await standin.stop();
  }
});
