import { describe, expect, it } from "vitest";
import { CONTENT_SECURITY_POLICY } from "./policy";
import { browser_session } from "./session";

const session = browser_session("policy");

const AVATARS = [
  ...Array.from({ length: 31 }, (_, i) => `/user-avatars/${i + 1}.jpg`),
  "/user-avatars/file-transfer-assistant.jpg",
  ...Array.from({ length: 9 }, (_, i) => `/group-avatars/${i + 1}.jpg`),
];
const SOUNDS = ["message-sent", "message-received", "notification", "message-deleted"].map((s) => `/sounds/${s}.mp3`);

describe("under the page's content-security policy", () => {
  it("runs the whole gallery without a single violation", async () => {
    const { page, violations } = await session.open({ colorScheme: "dark" });
    expect(await page.evaluate(async () => (await fetch(location.href)).headers.get("content-security-policy"))).toBe(
      CONTENT_SECURITY_POLICY,
    );

    for (const name of ["basic", "nested", "busy", "danger", "confirm", "narrow", "sheet"]) {
      await page.getByTestId(`open-${name}`).click();
      await page.locator("dialog[open]").first().waitFor();
      if (name === "busy" || name === "danger") {
        await page.reload();
        await page.getByTestId("gallery").waitFor();
        continue;
      }
      await page.keyboard.press("Escape");
      if (name === "nested") await page.keyboard.press("Escape");
      await page.locator("dialog[open]").waitFor({ state: "detached" });
    }
    await page.getByRole("radio", { name: "深色" }).click();
    await page.getByRole("radio", { name: "系统" }).click();
    await page.locator("button.theme-toggle.ui-icon-button").click();
    await page.getByTestId("switch").click();
    await page.getByRole("button", { name: "移除 林晓" }).click();

    const images = await page.evaluate(
      (paths) =>
        Promise.all(
          paths.map(
            (src) =>
              new Promise<string>((resolve) => {
                const image = new Image();
                image.onload = () => resolve(`${src} ${image.naturalWidth}x${image.naturalHeight}`);
                image.onerror = () => resolve(`${src} failed`);
                image.src = src;
              }),
          ),
        ),
      AVATARS,
    );
    expect(images.filter((line) => !/ (2\d\d)x\1$/.test(line))).toEqual([]);

    // The engine decodes every sound; the lengths are the synthesised ones plus encoder padding.
    const sounds = await page.evaluate(async (paths) => {
      const context = new OfflineAudioContext(1, 44100, 44100);
      const out: string[] = [];
      for (const path of paths) {
        const reply = await fetch(path);
        const audio = await context.decodeAudioData(await reply.arrayBuffer());
        out.push(`${path} ${audio.duration > 0.25 && audio.duration < 1.2 ? "ok" : audio.duration}`);
      }
      return out;
    }, SOUNDS);
    expect(sounds).toEqual(SOUNDS.map((s) => `${s} ok`));

    expect(await violations()).toEqual([]);
  });

  it("notices a violation when one happens", async () => {
    const { page, violations } = await session.open();
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.__inline_ran = true";
      document.body.append(script);
    });
    await page.waitForFunction(() => (window as unknown as { __policy_violations: string[] }).__policy_violations.length > 0);
    expect(await page.evaluate(() => (window as unknown as { __inline_ran?: boolean }).__inline_ran)).toBeUndefined();
    expect((await violations())[0]).toMatch(/^script-src-elem inline/);
  });
});
