// Group sharing in the real program against a private stand-in, with O and C scripted through
// the stand-in's test client. A, owner of G, sends an invitation card to the contact C, with
// whom A has no conversation yet; the stand-in drops the first reply and A sends again: the
// stand-in holds one direct conversation and one card. O sends A a card of H; A opens it, is
// asked "要加入这个群聊吗？" and "加入群聊" opens H. The link `?g=<token of H>` shows the landing
// (no auto-entering) and closing it removes `g`. A card of O's group J, opened after O switched
// J's sharing off, reads "群聊邀请已失效，请联系群成员获取新的邀请。". Screenshots of the share
// dialog, the link dialog, the landing and the settings page's notification row, light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, openConversation, signedInScene, waitFor, themeShots } from "./harness.mjs";

after(cleanup);

const A = { account: "76001", password: "pw-sharing-a" };
const C = { account: "76002", password: "pw-sharing-c" };
const O = { account: "76003", password: "pw-sharing-o" };
const CARD_PREFIX = "quorvin:group-invite:v1:";
const card = (token, name) => CARD_PREFIX + JSON.stringify({ token, name });

const texts = `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`;

const click = clickText;

async function shown(page, selector, text, what = text) {
  await waitFor(async () => ((await page.execute(texts, selector)).some((t) => t.includes(text)) ? true : undefined), 15000, what);
}

test("cards sent once across a lost reply, a card and a link that join, a card switched off", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const scene = await signedInScene(standin, {
      screen: [2000, 1112],
      login: A,
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: C.account, displayName: "陈屿", password: C.password },
          { accountNumber: O.account, displayName: "欧阳岚", password: O.password },
        ],
        contacts: [
          [A.account, C.account],
          [A.account, O.account],
        ],
        conversations: [
          { id: "g-share", kind: "group", name: "羽毛球群", members: [{ account: A.account, role: "OWNER" }] },
          { id: "g-books", kind: "group", name: "读书会", members: [{ account: O.account, role: "OWNER" }] },
          { id: "g-hike", kind: "group", name: "周末徒步", members: [{ account: O.account, role: "OWNER" }] },
          { id: "d-oa", kind: "direct", members: [O.account, A.account] },
        ],
      },
    });
    const { page, seeded } = scene;
    const ids = seeded.users;
    const o = await standin.signIn(O.account, O.password);
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");

    // A opens G's share dialog as a user does: G, its information from the header, "分享".
    await openConversation(page, "g-share");
    await click(page, ".conversation-header .conversation-header-group", "查看羽毛球群的群信息");
    await page.waitForElement("dialog[open].group-info-dialog", 15000);
    await click(page, "dialog[open].group-info-dialog .group-info-cell-action", "分享");
    await page.waitForElement("dialog[open].group-share-dialog .forward-recipient-list", 15000);
    await waitFor(async () => (await page.execute(`return document.querySelector('dialog[open].group-share-dialog [role="switch"]')?.getAttribute("aria-checked");`)) === "true" || undefined, 15000, "the share settings");
    await click(page, "dialog[open] .forward-recipient-list .forward-recipient", `陈屿#${C.account}`);
    await themeShots(page, "share-dialog");

    // The link dialog on the way.
    await click(page, "dialog[open].group-share-dialog button", "分享链接");
    await page.waitForElement("dialog[open].group-link-dialog .group-link-input", 15000);
    const link = new URL(await page.execute(`return document.querySelector("dialog[open].group-link-dialog .group-link-input").value;`));
    assert.match(link.searchParams.get("g") ?? "", /^[A-Za-z0-9_-]{12}$/);
    await themeShots(page, "link-dialog");
    await click(page, "dialog[open].group-link-dialog button", "关闭分享群链接");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].group-link-dialog") === null;`)) || undefined, 10000, "the link dialog to close");

    // The first send's reply is lost; the second is the same card.
    await control.queueFailure({ path: "/conversations/*/messages", method: "POST", kind: "drop_reply" });
    await click(page, "dialog[open].group-share-dialog button", "发送邀请卡片");
    await shown(page, "dialog[open].group-share-dialog [role=alert]", "群邀请发送失败，请重试。", "the failed send");
    await click(page, "dialog[open].group-share-dialog button", "发送邀请卡片");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].group-share-dialog") === null;`)) || undefined, 20000, "the share dialog to close");
    // Back in the group information, which A closes.
    await click(page, "dialog[open].group-info-dialog button", "关闭群聊信息");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].group-info-dialog") === null;`)) || undefined, 10000, "the group information to close");
    const directs = (await control.users()).conversations.filter((c) => c.kind === "direct" && c.memberIds.includes(ids[A.account]) && c.memberIds.includes(ids[C.account]));
    assert.equal(directs.length, 1, "one direct conversation of A and C");
    const c = await standin.signIn(C.account, C.password);
    const messages = (await standin.api(c.accessToken, "GET", `/conversations/${directs[0].id}/messages?afterSeq=0&limit=50`)).body.messages;
    const cards = messages.filter((m) => (m.text ?? "").startsWith(CARD_PREFIX));
    assert.equal(cards.length, 1, "one card");
    assert.equal(JSON.parse(cards[0].text.slice(CARD_PREFIX.length)).name, "羽毛球群");
    const posts = (await control.messagePosts()).filter((p) => p.conversationId === directs[0].id);
    assert.equal(posts.length, 2);
    assert.equal(posts[0].clientMessageId, posts[1].clientMessageId);

    // O sends A a card of H; A opens it from the bubble and joins.
    const tokenOf = async (group) => (await standin.api(o.accessToken, "POST", `/conversations/${group}/registration-link`)).body.token;
    const books = await tokenOf("g-books");
    const post = (text) => standin.api(o.accessToken, "POST", "/conversations/d-oa/messages", { text, clientMessageId: `card-${Math.random()}` });
    assert.equal((await post(card(books, "读书会"))).status, 200);
    await openConversation(page, "d-oa");
    await page.waitForElement(".group-invite-card", 20000);
    await click(page, ".group-invite-card", "群聊邀请读书会查看群聊邀请");
    await shown(page, "dialog[open].group-invitation-dialog", "要加入这个群聊吗？", "the landing's question");
    await themeShots(page, "invitation-dialog");
    await click(page, "dialog[open].group-invitation-dialog button", "加入群聊");
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).selected === "g-books" || undefined, 20000, "H opened");
    assert.equal(await page.execute(`return document.querySelector("dialog[open].group-invitation-dialog") === null;`), true);
    assert.equal((await control.invitations()).find((i) => i.token === books)?.fromCard, 2, "the look and the join came from the card");

    // The link form: the landing without auto-entering; closing removes g.
    await page.execute(`const url = new URL(location.href); url.searchParams.set("g", arguments[0]); history.pushState(null, "", url); dispatchEvent(new PopStateEvent("popstate"));`, books);
    await page.waitForElement("dialog[open].group-invitation-dialog", 15000);
    await shown(page, "dialog[open].group-invitation-dialog button", "进入群聊", "the member's 进入群聊");
    await click(page, "dialog[open].group-invitation-dialog button", "取消");
    await waitFor(async () => !(await page.execute(`return location.search;`)).includes("g=") || undefined, 10000, "g removed from the address");

    // A card of J after O switched J's sharing off.
    const hike = await tokenOf("g-hike");
    assert.equal((await post(card(hike, "周末徒步"))).status, 200);
    assert.equal((await standin.api(o.accessToken, "PATCH", "/conversations/g-hike/registration-link", { enabled: false })).body.enabled, false);
    await openConversation(page, "d-oa");
    await waitFor(async () => ((await page.execute(texts, ".group-invite-card")).some((t) => t.includes("周末徒步")) ? true : undefined), 20000, "J's card");
    await click(page, ".group-invite-card", "群聊邀请周末徒步查看群聊邀请");
    await shown(page, "dialog[open].group-invitation-dialog [role=alert]", "群聊邀请已失效，请联系群成员获取新的邀请。", "the switched-off card");
    await click(page, "dialog[open].group-invitation-dialog button", "关闭");

    // The settings page's notification row, a plain switch in the shell.
    await page.click(`.app-dock .dock-item[data-page="settings"]`);
    await page.waitForElement('[role="group"][aria-label="新消息通知"] [role="switch"]', 15000);
    assert.equal(await page.execute(`return document.querySelectorAll('[role="group"][aria-label="新消息通知"] button').length;`), 1);
    await page.execute(`document.querySelector('[role="group"][aria-label="新消息通知"]').scrollIntoView({ block: "center" });`);
    await themeShots(page, "settings-notification-row");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
