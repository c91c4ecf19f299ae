// The push reminder in the real interface against the suite's stand-in: a message from another
// account while notifications are off asks once to switch them on.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { open_app, sign_in_through_form } from "./app-harness";
import { launch_browser } from "./harness";

let browser: Browser;
const contexts: { close: () => Promise<void> }[] = [];

beforeAll(async () => {
  browser = await launch_browser();
});
afterAll(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  await browser?.close();
});

async function control(method: string, path: string, body?: unknown): Promise<any> {
  const response = await fetch(`${inject("standinUrl")}/__control${path}`, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`control ${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

const chat = (page: Page) => page.evaluate(() => (window.__quorvinProbe!.chat as () => { online: boolean; conversationLoad: string })());

describe("the push reminder", () => {
  it("opens for a message while notifications are off, and \"开启推送\" stores the switch on", async () => {
    const seeded = await control("POST", "/seed", {
      users: [
        { accountNumber: "30101", displayName: "提醒甲", password: "reminder-pass-1" },
        { accountNumber: "30102", displayName: "提醒乙", password: "reminder-pass-2" },
      ],
      contacts: [["30101", "30102"]],
      conversations: [{ kind: "direct", name: "", members: ["30101", "30102"] }],
    });
    const switch_key = `quorvin-desktop-message-push:${seeded.users["30101"]}`;
    const opened = await open_app(browser, inject("appUrl"), inject("standinUrl"), { storage: { [switch_key]: "false" } });
    contexts.push(opened.context);
    const { page } = opened;
    await sign_in_through_form(page, "30101", "reminder-pass-1");
    await page.locator(".chat-shell").waitFor();
    await expect.poll(() => chat(page), { timeout: 30_000 }).toMatchObject({ online: true, conversationLoad: "ready" });
    const reminder = page.locator("dialog[open]").filter({ hasText: "开启新消息推送？" });
    expect(await reminder.count()).toBe(0);

    await control("POST", "/send", { userId: seeded.users["30102"], conversationId: seeded.conversations[0], text: "在吗？" });
    await reminder.waitFor({ timeout: 15_000 });
    await reminder.getByRole("button", { name: "开启推送" }).click();
    await reminder.waitFor({ state: "detached" });
    expect(await page.evaluate((key) => localStorage.getItem(key), switch_key)).toBe("true");

    // With the switch on, further messages bring no reminder.
    await control("POST", "/send", { userId: seeded.users["30102"], conversationId: seeded.conversations[0], text: "还在吗？" });
    await page.waitForTimeout(1_000);
    expect(await reminder.count()).toBe(0);
  });
});
