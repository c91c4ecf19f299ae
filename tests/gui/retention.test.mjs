// The retention setting in the real program against a private stand-in: A opens B's details from
// the header of their direct conversation, chooses "自动删除记录", moves the sheet's slider with a
// click and confirms; the stand-in holds A's new setting for B and the sheet closes, leaving the
// details open. Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, signedInScene, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "76001", password: "pw-retention-a" };
const B = { account: "76002", password: "pw-retention-b" };

// Clicks the first element under `selector` whose text is exactly `text`; false when none.
const clickText = `
  const element = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
  if (!element) return false;
  element.click();
  return true;`;

async function click(page, selector, text) {
  await waitFor(async () => ((await page.execute(clickText, selector, text)) ? true : undefined), 15000, `"${text}" under ${selector}`);
}

const shown = (selector) => `return document.querySelector(${JSON.stringify(selector)}) !== null;`;

test("the contact details' 自动删除记录 row stores the chosen retention and closes its sheet", { timeout: 240_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const { page, seeded, quit } = await signedInScene(standin, {
      login: A,
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        ],
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account], messages: [{ from: B.account, text: "周末见。" }] }],
      },
    });
    const [direct] = seeded.conversations;
    const b_id = seeded.users[B.account];
    const setting = async () => {
      const a = await standin.signIn(A.account, A.password);
      return (await standin.api(a.accessToken, "GET", `/message-retention/CONTACT/${b_id}`)).body.retention;
    };
    assert.equal(await setting(), null, "no setting before");

    await page.waitForElement(`[data-conversation-id="${direct}"]`, 30000);
    await page.execute(`window.__quorvinProbe.select(arguments[0]);`, direct);
    await page.waitForElement(".conversation-header button.conversation-header-title", 15000);
    await page.click(".conversation-header button.conversation-header-title");
    await click(page, "dialog[open].user-details-dialog .user-details-row", "自动删除记录");

    // The sheet loads the (absent) setting at 90天; a click at the slider's middle chooses 3天.
    await page.waitForElement("dialog[open].auto-delete-sheet .auto-delete-setting[data-loaded] input[type=range]:not(:disabled)", 15000);
    assert.deepEqual(
      await page.execute(`const sheet = document.querySelector("dialog[open].auto-delete-sheet");
        return [sheet.querySelector("h2").textContent, sheet.querySelector(".auto-delete-title").textContent, sheet.querySelector("input[type=range]").value];`),
      ["自动删除记录", "自动删除与该联系人的记录", "4"],
    );
    await page.click("dialog[open].auto-delete-sheet input[type=range]");
    await waitFor(async () => (await page.execute(`return document.querySelector("dialog[open].auto-delete-sheet input[type=range]").getAttribute("aria-valuetext");`)) === "3天", 10000, "the slider at 3天");
    await click(page, "dialog[open].auto-delete-sheet .auto-delete-actions button", "确定");
    await click(page, "dialog[open].ui-confirm button", "确认设置");

    await waitFor(async () => !(await page.execute(shown("dialog[open].auto-delete-sheet"))), 15000, "the sheet to close");
    assert.equal(await setting(), "3d");
    assert.equal(await page.execute(shown("dialog[open].user-details-dialog")), true, "the details stay open");
    await quit(page);
  } finally {
    await standin.stop();
  }
});
