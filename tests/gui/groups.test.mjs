// Groups in the real program against a private stand-in, with B, C and D scripted through the
// stand-in's test client. A creates a group with B and C from "更多功能" → "创建群聊" and appoints
// B admin; B mutes C for an hour, C's send is refused "member_muted" and A sees the notice; with
// "入群需管理批准" on, C's invitation of D waits under "待审批邀请（1）" until A approves; A uploads
// a picture of its own as the group's and the list shows it; A hands the group to B and leaves,
// the panel closes and the group leaves A's list. Screenshots of the create dialog, the panel, the
// directory, the mute sheet and the picture (the editor's crop, then the panel and list), light and dark.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { join } from "node:path";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, clickText, root, signedInScene, waitFor, themeShots, choosePicture } from "./harness.mjs";

after(cleanup);

const jpeg = createRequire(join(root, "web/package.json"))("jpeg-js");

const A = { account: "77001", password: "pw-groups-a", name: "周宁" };
const B = { account: "77002", password: "pw-groups-b", name: "林晓雨" };
const C = { account: "77003", password: "pw-groups-c", name: "陈屿" };
const D = { account: "77004", password: "pw-groups-d", name: "王晨" };

const texts = `return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim());`;
const gone = `return document.querySelector(arguments[0]) === null;`;

const click = clickText;

async function shown(page, selector, text, what = text) {
  await waitFor(async () => ((await page.execute(texts, selector)).some((t) => t.includes(text)) ? true : undefined), 20000, what);
}

async function closed(page, selector, what) {
  await waitFor(async () => (await page.execute(gone, selector)) || undefined, 15000, what);
}

// Confirms the one confirmation dialog and waits for it and the panel's request to finish.
async function confirm(page, button) {
  await click(page, "dialog[open] .ui-confirm-dialog button, dialog[open] button", button);
  await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].group-info-dialog")?.getAttribute("aria-busy") !== "true";`)) || undefined, 20000, `"${button}" done`);
}

test("a group created, managed, muted, joined by approval, handed over and left", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const scene = await signedInScene(standin, {
      screen: [2000, 1112],
      login: A,
      seed: {
        users: [A, B, C, D].map((u) => ({ accountNumber: u.account, displayName: u.name, password: u.password })),
        contacts: [
          [A.account, B.account],
          [A.account, C.account],
          [C.account, D.account],
        ],
      },
    });
    const { page, seeded } = scene;
    const ids = seeded.users;
    const [b, c] = [await standin.signIn(B.account, B.password), await standin.signIn(C.account, C.password)];
    await waitFor(async () => {
      const chat = await page.execute(`return window.__quorvinProbe.chat();`);
      return chat.conversationLoad === "ready" && chat.online;
    }, 30000, "the conversation list and the real-time channel");

    // "更多功能" → "创建群聊": two contacts, a name, "创建" opens the new group.
    await page.click('.sidebar-header button[aria-label="更多功能"]');
    await click(page, '[role="menuitem"]', "创建群聊");
    await page.waitForElement("dialog[open].create-group-dialog .create-group-contact-list .ui-selection-option", 20000);
    for (const name of [B.name, C.name]) {
      await page.clickFound(`return [...document.querySelectorAll("dialog[open] .create-group-contact-list .ui-selection-option")].find((e) => e.textContent.includes(arguments[0])) ?? null;`, [name], 10000, name);
    }
    await shown(page, "dialog[open].create-group-dialog", "3/5000 人", "three with the creator");
    await page.type("dialog[open].create-group-dialog .create-group-identity input", "周末羽毛球");
    await themeShots(page, "create-group");
    await click(page, "dialog[open].create-group-dialog button", "创建");
    await closed(page, "dialog[open].create-group-dialog", "the create dialog to close");
    const group = await waitFor(async () => {
      const { selected } = await page.execute(`return window.__quorvinProbe.chat();`);
      const listed = (await standin.api(b.accessToken, "GET", "/conversations")).body.conversations.find((x) => x.group?.name === "周末羽毛球");
      return listed && selected === listed.id && listed.id;
    }, 20000, "the new group opened");
    const item = `.conversation-item[data-conversation-id="${group}"]`;
    const members = async () => (await standin.api(b.accessToken, "GET", `/conversations/${group}/members`)).body;

    // The panel from the header, the directory, B appointed admin.
    await page.click(".conversation-header-group");
    await page.waitForElement("dialog[open].group-info-dialog .group-info-grid .group-info-cell", 15000);
    await shown(page, "dialog[open].group-info-dialog .group-info-members", "3", "the member line");
    await themeShots(page, "group-info");
    await click(page, "dialog[open].group-info-dialog button", "查看群通讯录");
    await page.waitForElement(`dialog[open] .group-directory-row[data-member="${ids[C.account]}"]`, 15000);
    await page.click(`dialog[open] .group-directory-row[data-member="${ids[B.account]}"] button[data-action="appoint"]`);
    await confirm(page, "指派");
    await waitFor(async () => (await members()).members.find((m) => m.id === ids[B.account])?.role === "ADMIN" || undefined, 15000, "B an admin");
    await page.waitForElement(`dialog[open] .group-directory-row[data-member="${ids[B.account]}"] button[data-action="revoke"]`, 15000);
    await themeShots(page, "member-directory");

    // The mute sheet of C, seen and closed without a change.
    await page.click(`dialog[open] .group-directory-row[data-member="${ids[C.account]}"] button[data-action="mute"]`);
    await page.waitForElement("dialog[open].group-mute-sheet", 10000);
    await shown(page, "dialog[open].group-mute-sheet .group-mute-choice", "禁言时长：1小时", "the first duration");
    await themeShots(page, "mute-sheet");
    await click(page, "dialog[open].group-mute-sheet button", "关闭禁言设置");
    await closed(page, "dialog[open].group-mute-sheet", "the mute sheet to close");

    // B mutes C for an hour: C's send is refused, A sees the notice.
    assert.equal((await standin.api(b.accessToken, "PUT", `/conversations/${group}/members/${ids[C.account]}/mute`, { durationSeconds: 3600 })).status, 200);
    const send = await standin.api(c.accessToken, "POST", `/conversations/${group}/messages`, { text: "大家好", clientMessageId: "groups-muted-send" });
    assert.equal(send.status, 403);
    assert.equal(send.body.error, "member_muted");
    await shown(page, ".message-system-notice", `${C.name} 被管理员禁言 1 小时`, "the mute notice");

    // "入群需管理批准" on; C's invitation of D waits for A.
    await click(page, "dialog[open] button", "返回群信息");
    await page.click('dialog[open].group-info-dialog [role="switch"][aria-label="入群需管理批准"]');
    await waitFor(async () => (await standin.api(c.accessToken, "GET", "/conversations")).body.conversations.find((x) => x.id === group)?.group.inviteApprovalRequired || undefined, 15000, "approval required");
    const invite = await standin.api(c.accessToken, "POST", `/conversations/${group}/members`, { userIds: [ids[D.account]] });
    assert.deepEqual([invite.status, invite.body.pending], [200, true]);
    await shown(page, "dialog[open].group-info-dialog .group-info-pending h4", "待审批邀请（1）");
    await click(page, "dialog[open].group-info-dialog .group-info-pending button", "批准");
    await waitFor(async () => (await members()).members.some((m) => m.id === ids[D.account]) || undefined, 15000, "D a member");
    await closed(page, "dialog[open].group-info-dialog .group-info-pending", "the pending list to empty");

    // A picture of A's own as the group's: picked, cropped and uploaded from the panel's header;
    // the service holds the 200 × 200 crop and A's list row shows those very bytes.
    await page.click("dialog[open].group-info-dialog button.group-info-avatar");
    await choosePicture(page, { width: 600, height: 600, background: "rgb(30 160 90)", centre: "rgb(240 200 40)", name: "team.png" });
    await page.waitForElement("dialog[open] canvas.settings-avatar-crop", 15000);
    await themeShots(page, "group-avatar-editor");
    // The editor's own "确定", in its footer.
    await click(page, "dialog[open]:has(.settings-avatar-picker) .ui-modal-footer button", "确定");
    const avatar = await waitFor(async () => {
      const id = (await standin.api(b.accessToken, "GET", "/conversations")).body.conversations.find((x) => x.id === group)?.group.avatarId;
      return id >= 2 ** 30 + 1025 && id;
    }, 20000, "the group's uploaded avatar");
    await closed(page, "dialog[open] canvas.settings-avatar-crop", "the editor to close");
    const bytes = Buffer.from(await (await fetch(`${standin.apiBase}/avatars/${avatar}/image.jpg`)).arrayBuffer());
    const decoded = jpeg.decode(bytes, { useTArray: true });
    assert.deepEqual([decoded.width, decoded.height], [200, 200]);
    const centre = (100 * 200 + 100) * 4;
    assert.ok(decoded.data[centre] > 200 && decoded.data[centre + 1] > 160 && decoded.data[centre + 2] < 100, `the crop's centre ${[...decoded.data.slice(centre, centre + 3)]}`);
    const listed = `data:image/jpeg;base64,${bytes.toString("base64")}`;
    await waitFor(
      () => page.execute(`return [...document.querySelectorAll(arguments[0])].some((image) => image.src === arguments[1] && image.complete && getComputedStyle(image).display !== "none");`, `${item} img`, listed),
      15000,
      "the list row showing the uploaded picture",
    );
    assert.equal(
      await page.execute(`return [...document.querySelectorAll(arguments[0])].some((image) => image.src.includes("/group-avatars/") && getComputedStyle(image).display !== "none");`, `${item} img`),
      false,
      "no built-in picture shown beside it",
    );
    await themeShots(page, "group-avatar");

    // Ownership to B, then A leaves: the panel closes and the group leaves A's list.
    await click(page, "dialog[open].group-info-dialog button", "查看群通讯录");
    await page.click(`dialog[open] .group-directory-row[data-member="${ids[B.account]}"] button[data-action="transfer"]`);
    await confirm(page, "转让");
    await waitFor(async () => (await members()).members.find((m) => m.id === ids[B.account])?.role === "OWNER" || undefined, 15000, "B the owner");
    await click(page, "dialog[open] button", "返回群信息");
    await click(page, "dialog[open].group-info-dialog button", "退出群聊");
    await confirm(page, "退出");
    await closed(page, "dialog[open].group-info-dialog", "the panel to close");
    await closed(page, item, "the group to leave the list");
    assert.equal((await members()).members.some((m) => m.id === ids[A.account]), false, "A left");
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
