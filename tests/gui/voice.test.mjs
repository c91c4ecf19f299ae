// Voice messages in the real program against a private stand-in, with WebKit's mock microphone
// (QUORVIN_MOCK_CAPTURE=1; under WebDriver the automation session grants capture itself): a
// voice message recorded for 3 s from the composer's actions menu in click mode reaches the
// preview as an MP3 WebKit plays for 3 s.
// Run with tsx (for the stand-in's client).

import { after, test } from "node:test";
import assert from "node:assert/strict";
import { startStandin } from "../../tools/standin/client.ts";
import { cleanup, signedInScene, waitFor } from "./harness.mjs";

after(cleanup);

const A = { account: "75001", password: "pw-voice-a" };
const B = { account: "75002", password: "pw-voice-b" };

const phase = `return document.querySelector(".voice-composer")?.getAttribute("data-phase") ?? null;`;

test("a 3 s voice message is recorded from the actions menu into its preview", { timeout: 280_000 }, async () => {
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    const scene = await signedInScene(standin, {
      login: A,
      extra: { QUORVIN_MOCK_CAPTURE: "1" },
      seed: {
        users: [
          { accountNumber: A.account, displayName: "周宁", password: A.password },
          { accountNumber: B.account, displayName: "林晓雨", password: B.password },
        ],
        contacts: [[A.account, B.account]],
        conversations: [{ kind: "direct", members: [A.account, B.account] }],
      },
    });
    const { page, seeded } = scene;
    const [direct] = seeded.conversations;

    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).conversationLoad === "ready", 30000, "the conversation list");
    await page.execute(`window.__quorvinProbe.select(arguments[0]);`, direct);
    await page.waitForElement(`textarea[data-conversation="${direct}"]`);
    await waitFor(async () => (await page.execute(`return window.__quorvinProbe.chat();`)).online, 30000, "the real-time channel");

    // 3 s from the moment the composer shows the recording to the click on 停止, timed in the page.
    await page.execute(`
      const composer = document.querySelector(".voice-composer");
      const observer = new MutationObserver(() => {
        if (composer.getAttribute("data-phase") !== "recording") return;
        observer.disconnect();
        setTimeout(() => document.querySelector(".voice-stop").click(), 3000);
      });
      observer.observe(composer, { attributes: true, attributeFilter: ["data-phase"] });`);
    await page.click('[aria-label="更多消息操作"]');
    await page.waitForElement(".composer-actions-menu");
    const entry = await page.execute(`
      const item = [...document.querySelectorAll(".composer-actions-menu button.message-menu-item")].find((b) => b.textContent === "发送语音消息");
      item?.click();
      return Boolean(item);`);
    assert.ok(entry, "the menu offers 发送语音消息");
    await waitFor(async () => ((await page.execute(phase)) === "preview" ? true : undefined), 60000, "the preview").catch(async (error) => {
      const state = await page.execute(`return { phase: ${JSON.stringify("")} + (document.querySelector(".voice-composer")?.dataset.phase ?? ""), error: document.querySelector(".voice-error")?.textContent ?? "" };`);
      throw new Error(`${error.message}; ${JSON.stringify(state)}`);
    });
    const played = await page.execute(`
      const audio = document.querySelector('audio[aria-label="试听语音"]');
      if (audio.readyState < 1) await new Promise((resolve, reject) => { audio.onloadedmetadata = resolve; audio.onerror = () => reject(new Error("the preview does not load")); });
      return { duration: audio.duration, src: audio.src.slice(0, 5) };`);
    assert.equal(played.src, "blob:");
    assert.ok(Math.abs(played.duration - 3) < 0.25, `the preview lasts ${played.duration} s`);
    await scene.quit(page);
  } finally {
    await standin.stop();
  }
});
