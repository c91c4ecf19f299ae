// Catch-up of deletions, recalls and expiry in the real program against a private stand-in, with
// B scripted through the stand-in's test client and restarts that keep the page's storage:
// a message B deletes for everyone while A is away never paints and leaves A's cache, B's recall
// shows recalled; a message that expired while A was away never paints and leaves the cache;
// retention "1d" by the clock and "read3" after a read take the message out of view and cache; a
// cleared history paints no cached first page until a deletion pass has completed; 5,001 deletions
// for A in one conversation leave another conversation's cache whole.
// Each scene has a stand-in and a program of its own.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, conversationMenuEntry, openConversation, driveProgramWithStandin, invokeScript, signedIn, signedInScene, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "77001", password: "pw-catch-up-a" };
const B = { account: "77002", password: "pw-catch-up-b" };
const users = [
  { accountNumber: A.account, displayName: "周宁", password: A.password },
  { accountNumber: B.account, displayName: "林晓雨", password: B.password },
];

// From the first script on, every element carrying a message id that enters the page, as a row
// ("row") or as a recall notice ("recalled"): `window.__catchUpSeen`.
const observe = `
  const seen = (window.__catchUpSeen = { rows: [], recalled: [] });
  const note = (element) => {
    const id = element.getAttribute("data-message-id");
    const list = element.classList.contains("message-recall-notice") ? seen.recalled : seen.rows;
    if (!list.includes(id)) list.push(id);
  };
  const scan = (node) => {
    if (node.nodeType !== 1) return;
    if (node.hasAttribute("data-message-id")) note(node);
    node.querySelectorAll("[data-message-id]").forEach(note);
  };
  scan(document.documentElement);
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") scan(record.target);
      else record.addedNodes.forEach(scan);
    }
  }).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-message-id"] });
  return true;`;

const seenScript = `return window.__catchUpSeen ?? null;`;

/** The rows the native cache holds for the conversation, by the shell's own command. */
async function cachedRows(page, userId, conversationId) {
  const reply = await page.execute(invokeScript, "account_cached_messages", { userId, conversationId });
  assert.notEqual(reply.kind, "error", `account_cached_messages: ${JSON.stringify(reply.value)}`);
  return reply.value;
}

const cachedIds = async (page, userId, conversationId) => (await cachedRows(page, userId, conversationId)).map((row) => row.id);

/** The ids of the message list's rows and recall notices now. */
const shownIds = (page) => page.execute(`return [...document.querySelectorAll(".message-list [data-message-id]")].map((e) => e.dataset.messageId);`);

async function listReady(page) {
  await waitFor(async () => {
    const chat = await page.execute(`return window.__quorvinProbe.chat?.() ?? null;`);
    return chat?.conversationLoad === "ready" ? true : undefined;
  }, 30000, "the conversation list");
}

/** Opens the conversation and waits until each of `ids` is a row of its list. */
async function openAndShow(page, conversationId, ids, what) {
  await openConversation(page, conversationId);
  await waitFor(async () => {
    const shown = await shownIds(page);
    return ids.every((id) => shown.includes(id)) ? true : undefined;
  }, 30000, what);
}

/** The conversation's messages as B's session lists them, by text. */
async function messageIds(standin, token, conversationId) {
  const reply = await standin.api(token, "GET", `/conversations/${conversationId}/messages?limit=50`);
  assert.equal(reply.status, 200);
  return Object.fromEntries(reply.body.messages.map((m) => [m.text, m.id]));
}

/** Restarts the program (same home, same page storage) with the observer installed first. */
async function restart(scene, page) {
  await scene.quit(page);
  const next = await driveProgramWithStandin(scene.env, scene.home);
  assert.equal(await next.execute(observe), true);
  await next.waitForElement(signedIn, 30000);
  return next;
}

test("a deletion and a recall made while A was away: the deleted row never paints and leaves the cache, the recalled one shows recalled", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const texts = { deleted: "周五的材料我发你邮箱了。", recalled: "这条先不算数。", kept: "好的，收到。" };
    const scene = await signedInScene(standin, {
      login: { ...A, remember: true },
      seed: {
        users,
        contacts: [[A.account, B.account]],
        conversations: [{
          kind: "direct",
          members: [A.account, B.account],
          messages: [{ from: A.account, text: texts.deleted }, { from: B.account, text: texts.recalled }, { from: B.account, text: texts.kept }],
        }],
      },
    });
    const [direct] = scene.seeded.conversations;
    const a_id = scene.seeded.users[A.account];
    const b = await standin.signIn(B.account, B.password);
    const ids = await messageIds(standin, b.accessToken, direct);
    const [deleted, recalled, kept] = [ids[texts.deleted], ids[texts.recalled], ids[texts.kept]];
    let { page } = scene;

    // A looks at the conversation: its three messages are shown and cached.
    await listReady(page);
    await openAndShow(page, direct, [deleted, recalled, kept], "the three messages");
    await waitFor(async () => {
      const cached = await cachedIds(page, a_id, direct);
      return [deleted, recalled, kept].every((id) => cached.includes(id)) ? true : undefined;
    }, 20000, "the three messages in the cache");

    // While A is away B deletes A's message for everyone and recalls one of B's own.
    await scene.quit(page);
    const removal = await standin.api(b.accessToken, "POST", `/conversations/${direct}/delete`, { messageId: deleted, scope: "EVERYONE" });
    assert.equal(removal.status, 204);
    await control.recall({ userId: scene.seeded.users[B.account], conversationId: direct, messageId: recalled });

    page = await driveProgramWithStandin(scene.env, scene.home);
    assert.equal(await page.execute(observe), true);
    await page.waitForElement(signedIn, 30000);
    await listReady(page);
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);

    // The start's walks answer, and what they found reaches the cache.
    await waitFor(async () => {
      const counts = await control.counters(sessionId);
      return counts[`GET /conversations/${direct}/deletions`] >= 1 && counts[`GET /conversations/${direct}/recalls`] >= 1 ? true : undefined;
    }, 30000, "the deletion and recall walks");
    await waitFor(async () => {
      const rows = await cachedRows(page, a_id, direct);
      const copy = rows.find((row) => row.id === recalled);
      return !rows.some((row) => row.id === deleted) && copy && JSON.parse(copy.messageJson ?? "{}").recalledAt ? true : undefined;
    }, 20000, "the deletion and the recall in the cache");

    // A opens it: the recall notice shows, the deleted message was never in the page.
    await openConversation(page, direct);
    await waitFor(async () => {
      const shown = await shownIds(page);
      return shown.includes(kept) && (await page.execute(`return !!document.querySelector('.message-list .message-recall-notice[data-message-id="' + arguments[0] + '"]');`, recalled))
        ? true
        : undefined;
    }, 30000, "the kept message and the recall notice");
    const seen = await page.execute(seenScript);
    assert.ok(seen, "the observer lasted the whole start");
    assert.ok(!seen.rows.includes(deleted) && !seen.recalled.includes(deleted), "the deleted message never entered the page");
    assert.ok(seen.recalled.includes(recalled), "the recalled message shows as recalled");
    assert.ok(!seen.rows.includes(recalled), "the recalled message never painted as a message");
    assert.equal(await page.execute(`return document.body.textContent.includes(arguments[0]);`, texts.deleted), false);
    assert.ok(!(await cachedIds(page, a_id, direct)).includes(deleted), "the deleted message is not cached");

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});

test("a message that expired while A was away never paints, and the first sync takes it out of the cache", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const texts = { expiring: "两分钟后自动删除的消息。", kept: "这条一直保留。" };
    const scene = await signedInScene(standin, {
      login: { ...A, remember: true },
      seed: {
        users,
        contacts: [[A.account, B.account]],
        conversations: [{
          kind: "direct",
          members: [A.account, B.account],
          messages: [{ from: B.account, text: texts.expiring }, { from: B.account, text: texts.kept }],
        }],
      },
    });
    const [direct] = scene.seeded.conversations;
    const a_id = scene.seeded.users[A.account];
    const b = await standin.signIn(B.account, B.password);
    const ids = await messageIds(standin, b.accessToken, direct);
    const [expiring, kept] = [ids[texts.expiring], ids[texts.kept]];
    // Stamped before A loads it: A's cached copy carries its expiry.
    await control.stampRetention({ messageId: expiring, retention: "1d", expiresAt: new Date(Date.now() + 2 * 60_000).toISOString() });
    let { page } = scene;

    await listReady(page);
    await openAndShow(page, direct, [expiring, kept], "both messages");
    await waitFor(async () => {
      const rows = await cachedRows(page, a_id, direct);
      const copy = rows.find((row) => row.id === expiring);
      return copy && JSON.parse(copy.messageJson ?? "{}").expiresAt && rows.some((row) => row.id === kept) ? true : undefined;
    }, 20000, "both messages cached, the expiry with them");

    // Away for five minutes by the service's clock; A starts again and opens the conversation at once.
    await scene.quit(page);
    await control.setClockOffset(5 * 60_000);
    page = await driveProgramWithStandin(scene.env, scene.home);
    assert.equal(await page.execute(observe), true);
    await page.waitForElement(signedIn, 30000);
    await listReady(page);
    await openAndShow(page, direct, [kept], "the kept message");
    await waitFor(async () => {
      const cached = await cachedIds(page, a_id, direct);
      return !cached.includes(expiring) && cached.includes(kept) ? true : undefined;
    }, 30000, "the expired message out of the cache");
    const seen = await page.execute(seenScript);
    assert.ok(seen, "the observer lasted the whole start");
    assert.ok(!seen.rows.includes(expiring) && !seen.recalled.includes(expiring), "the expired message never entered the page");
    assert.equal(await page.execute(`return document.body.textContent.includes(arguments[0]);`, texts.expiring), false);

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});

/** Types `text` into the conversation's composer and sends it with Enter; answers its id at the service. */
async function sendFromComposer(page, standin, token, conversationId, text) {
  await page.waitForElement(`textarea[data-conversation="${conversationId}"]`);
  await page.type(`textarea[data-conversation="${conversationId}"]`, text + "\uE007");
  return waitFor(async () => (await messageIds(standin, token, conversationId))[text], 20000, `"${text}" at the service`);
}

test('retention "1d" by the clock and "read3" after a read: the message leaves view and cache, and stays gone after a restart', { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const texts = { kept: "这条没有自动删除。", day: "一天后自动删除。", read: "读后三分钟删除。" };
    const scene = await signedInScene(standin, {
      login: { ...A, remember: true },
      seed: {
        users,
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: texts.kept }] }],
      },
    });
    const [direct] = scene.seeded.conversations;
    const a_id = scene.seeded.users[A.account];
    const b_id = scene.seeded.users[B.account];
    const b = await standin.signIn(B.account, B.password);
    const kept = (await messageIds(standin, b.accessToken, direct))[texts.kept];
    let { page } = scene;
    const rowShown = (id) => page.execute(`return !!document.querySelector('.message-list [data-message-id="' + arguments[0] + '"]');`, id);
    const online = () => page.execute(`window.dispatchEvent(new Event("online"));`);

    // A's second session sets "1d" for B; A sends from the program.
    const second = await standin.signIn(A.account, A.password);
    const put = await standin.api(second.accessToken, "PUT", `/message-retention/CONTACT/${b_id}`, { retention: "1d" });
    assert.equal(put.status, 200, JSON.stringify(put.body));
    await listReady(page);
    await openAndShow(page, direct, [kept], "the conversation");
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    const day = await sendFromComposer(page, standin, second.accessToken, direct, texts.day);
    await waitFor(async () => ((await rowShown(day)) && (await cachedIds(page, a_id, direct)).includes(day) ? true : undefined), 20000, "the sent message shown and cached");

    // A day and a minute later by the service's clock, and the page back online: gone from view and cache.
    await control.setClockOffset(24 * 3_600_000 + 60_000);
    await online();
    await waitFor(async () => (!(await rowShown(day)) && !(await cachedIds(page, a_id, direct)).includes(day) ? true : undefined), 30000, "the expired message out of view and cache");
    assert.ok(await rowShown(kept), "the message without retention stays");

    // After a restart it stays gone.
    page = await restart(scene, page);
    await listReady(page);
    await openAndShow(page, direct, [kept], "the conversation after the restart");
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    let seen = await page.execute(seenScript);
    assert.ok(seen && !seen.rows.includes(day), "the expired message never painted after the restart");
    assert.ok(!(await cachedIds(page, a_id, direct)).includes(day));

    // "read3": B's read starts three minutes; once they have passed the message is gone. A day
    // on, the scripted sessions have expired: both sign in again.
    const later = await standin.signIn(A.account, A.password);
    const b_later = await standin.signIn(B.account, B.password);
    assert.equal((await standin.api(later.accessToken, "PUT", `/message-retention/CONTACT/${b_id}`, { retention: "read3" })).status, 200);
    const read = await sendFromComposer(page, standin, later.accessToken, direct, texts.read);
    await waitFor(async () => ((await rowShown(read)) && (await cachedIds(page, a_id, direct)).includes(read) ? true : undefined), 20000, "the read3 message shown and cached");
    const listed = (await standin.api(b_later.accessToken, "GET", `/conversations/${direct}/messages?limit=50`)).body.messages;
    const seq = listed.find((m) => m.id === read).seq;
    assert.equal((await standin.api(b_later.accessToken, "POST", `/conversations/${direct}/read`, { seq })).status, 200);
    // Not before the three minutes: still shown after the read's notice.
    await online();
    await waitFor(async () => {
      const reply = await standin.api(later.accessToken, "GET", `/conversations/${direct}/retention-state?afterSeq=0`);
      return reply.body.messages.find((m) => m.id === read)?.expiresAt ? true : undefined;
    }, 10000, "the read's stamp");
    assert.ok(await rowShown(read), "shown until the three minutes have passed");
    await control.setClockOffset(24 * 3_600_000 + 60_000 + 3 * 60_000 + 30_000);
    await online();
    await waitFor(async () => (!(await rowShown(read)) && !(await cachedIds(page, a_id, direct)).includes(read) ? true : undefined), 30000, "the read3 message out of view and cache");
    seen = await page.execute(seenScript);
    assert.ok(seen && !seen.rows.includes(day), "the day's message never came back");

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});

// Selects the conversation and answers, once `ids` are all rows, how many milliseconds after the
// selection the first of them entered the page (by the observer's clock).
async function openTimed(page, conversationId, ids, what) {
  await page.execute(
    `const seen = window.__catchUpSeen;
     seen.at = {};
     new MutationObserver(() => {
       for (const row of document.querySelectorAll(".message-list [data-message-id]")) seen.at[row.dataset.messageId] ??= performance.now();
     }).observe(document.documentElement, { subtree: true, childList: true });
     seen.selectedAt = performance.now();
     window.__quorvinProbe.select(arguments[0]);`,
    conversationId,
  );
  try {
    return await waitFor(async () => {
      const seen = await page.execute(seenScript);
      if (!ids.every((id) => seen.at[id] !== undefined)) return undefined;
      return Math.min(...ids.map((id) => seen.at[id])) - seen.selectedAt;
    }, 60000, what);
  } catch (error) {
    // The page window's state says whether its first load failed, still runs or never started.
    const window = await page.execute(`return window.__quorvinProbe.page(arguments[0]);`, conversationId);
    throw new Error(`${error.message}; the page window: ${JSON.stringify(window)}`);
  }
}

test("a cleared history is kept from the cached first page until a deletion pass completes", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const texts = { old: ["清空前的第一条。", "清空前的第二条。"], fresh: ["清空后的第一条。", "清空后的第二条。"] };
    const scene = await signedInScene(standin, {
      login: { ...A, remember: true },
      seed: {
        users,
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: texts.old[0] }, { from: A.account, text: texts.old[1] }] }],
      },
    });
    const [direct] = scene.seeded.conversations;
    const a_id = scene.seeded.users[A.account];
    const b_id = scene.seeded.users[B.account];
    const b = await standin.signIn(B.account, B.password);
    const before = await messageIds(standin, b.accessToken, direct);
    const old = texts.old.map((text) => before[text]);
    let { page } = scene;
    const deletions = `/conversations/${direct}/deletions`;
    const messages = `/conversations/${direct}/messages`;
    const pendingCheck = () =>
      page.execute(
        `return Object.keys(localStorage).some((key) => key.startsWith("quorvin:pending-preview-check:" + arguments[0]) && (localStorage.getItem(key) ?? "").includes(arguments[1]));`,
        a_id,
        direct,
      );

    await listReady(page);
    await openAndShow(page, direct, old, "the conversation");
    await waitFor(async () => ((await cachedIds(page, a_id, direct)).length >= 2 ? true : undefined), 20000, "the messages cached");
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");

    // A clears the history while every deletion list fails.
    await control.queueFailure({ path: deletions, status: 503, count: -1 });
    await conversationMenuEntry(page, direct, "删除聊天记录");
    await page.waitForElement(".ui-confirm", 10000);
    await clickText(page, ".ui-confirm button", "为双方删除");
    await waitFor(async () => ((await page.execute(`return document.querySelector(".ui-confirm") === null;`)) ? true : undefined), 20000, "the clear finished");
    assert.ok(await pendingCheck(), "the cleared conversation waits for a deletion pass");

    // B writes twice: A takes both into the cache.
    const fresh = [];
    let last_seq = "0";
    for (const text of texts.fresh) {
      const { message } = await control.send({ userId: b_id, conversationId: direct, text });
      fresh.push(message.id);
      last_seq = message.seq;
    }
    await waitFor(async () => {
      const cached = await cachedIds(page, a_id, direct);
      return fresh.every((id) => cached.includes(id)) ? true : undefined;
    }, 20000, "the new messages cached");
    // A has read them (B's list shows A's read mark): unread messages would make the first load
    // after the restart take two pages, 16 s with the delay below, past its 15 s time-out.
    await waitFor(async () => {
      const reply = await standin.api(b.accessToken, "GET", "/conversations");
      const record = reply.body.conversations.find((c) => c.id === direct);
      return Number(record?.otherUser?.lastReadSeq ?? 0) >= Number(last_seq) ? true : undefined;
    }, 20000, "A's read mark on the service");

    // After a restart no cached first page paints: the rows come with the service's page, late.
    const late = 8000;
    await control.queueFailure({ path: messages, delayMs: late, count: -1 });
    page = await restart(scene, page);
    await listReady(page);
    const blocked = await openTimed(page, direct, fresh, "the new messages after the restart");
    assert.ok(blocked >= late - 500, `the rows waited for the service's page (${blocked.toFixed(0)} ms after opening)`);
    let seen = await page.execute(seenScript);
    assert.ok(old.every((id) => !seen.rows.includes(id)), "the cleared messages never painted");
    assert.ok(await pendingCheck(), "still waiting: every pass failed");

    // The lists answer again; the next pass completes and releases the check.
    await control.clearFailures();
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);
    const walked = (await control.counters(sessionId))[`GET ${deletions}`] ?? 0;
    await page.execute(`await window.__quorvinProbe.reload();`);
    await waitFor(async () => ((await control.counters(sessionId))[`GET ${deletions}`] > walked ? true : undefined), 20000, "a deletion pass");
    await waitFor(async () => ((await pendingCheck()) ? undefined : true), 20000, "the check released");

    // The next restart paints them from the cache, before the service's page can answer.
    await control.queueFailure({ path: messages, delayMs: 20000, count: -1 });
    page = await restart(scene, page);
    await listReady(page);
    const painted = await openTimed(page, direct, fresh, "the new messages from the cache");
    assert.ok(painted < 20000 - 1000, `painted from the cache (${painted.toFixed(0)} ms after opening)`);
    seen = await page.execute(seenScript);
    assert.ok(old.every((id) => !seen.rows.includes(id)), "the cleared messages never painted");
    await control.clearFailures();

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});

test("5,001 messages deleted for A in one conversation pass the walks; another conversation's cache keeps its rows and takes new ones", { timeout: 300_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { control } = standin;
    const COUNT = 5001;
    const texts = { kept: ["另一个会话的第一条。", "另一个会话的第二条。"], later: "删除之后的新消息。", group: "群里删除之后的新消息。" };
    const scene = await signedInScene(standin, {
      login: A,
      seed: {
        users,
        contacts: [[A.account, B.account]],
        conversations: [
          { kind: "direct", members: [A.account, B.account], messages: texts.kept.map((text) => ({ from: B.account, text })) },
          { kind: "group", name: "清理小组", members: [B.account, A.account], generate: { count: COUNT, from: [B.account], deletedFor: [A.account] } },
        ],
      },
    });
    const [direct, group] = scene.seeded.conversations;
    const a_id = scene.seeded.users[A.account];
    const b_id = scene.seeded.users[B.account];
    const b = await standin.signIn(B.account, B.password);
    const ids = await messageIds(standin, b.accessToken, direct);
    const keptIds = texts.kept.map((text) => ids[text]);
    const { page } = scene;
    const { sessionId } = await page.execute(`return window.__quorvinProbe.session();`);
    await listReady(page);

    // The direct conversation is looked at and cached.
    await openAndShow(page, direct, keptIds, "the direct conversation");
    await waitFor(async () => {
      const cached = await cachedIds(page, a_id, direct);
      return keptIds.every((id) => cached.includes(id)) ? true : undefined;
    }, 20000, "its messages cached");

    // The group's walk goes through every page of its 5,001 deletions (200 a page).
    const pages = Math.ceil(COUNT / 200);
    await waitFor(async () => ((await control.counters(sessionId))[`GET /conversations/${group}/deletions`] >= pages ? true : undefined), 60000, `the ${pages} pages of the group's deletions`);
    await openConversation(page, group);
    await waitFor(async () => ((await page.execute(`return window.__quorvinProbe.page(arguments[0]);`, group))?.ready ? true : undefined), 30000, "the group's first page");
    assert.equal((await cachedIds(page, a_id, group)).length, 0, "nothing of the deleted messages is cached");

    // The direct conversation's rows still come back from the cache, and new messages are stored.
    const cachedNow = await cachedIds(page, a_id, direct);
    assert.ok(keptIds.every((id) => cachedNow.includes(id)), "the other conversation's cached messages come back");
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");
    const later = (await control.send({ userId: b_id, conversationId: direct, text: texts.later })).message.id;
    const inGroup = (await control.send({ userId: b_id, conversationId: group, text: texts.group })).message.id;
    await waitFor(async () => ((await cachedIds(page, a_id, direct)).includes(later) ? true : undefined), 20000, "the new direct message cached");
    await waitFor(async () => ((await cachedIds(page, a_id, group)).includes(inGroup) ? true : undefined), 20000, "the new group message cached");

    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
