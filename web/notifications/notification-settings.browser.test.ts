// The notification rows and the reminder in Chromium, with the fake shell injected before the
// page and the real notification controller over it.
import { fileURLToPath } from "node:url";
import type { BrowserContextOptions, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { bundle_init_script } from "../e2e/harness";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type TestPages } from "../testing/serve";
import { NOTIFICATION_ERROR_TEXT, SWITCH_OFF_TEXT, SWITCH_ON_TEXT } from "./notification-settings";

const SWITCH_KEY = "quorvin-desktop-message-push:settings-user";
const HIDE_KEY = "quorvin-hide-notification-content:settings-user";
const MARKER_KEY = "quorvin-push-reminder:settings-session";
const REMINDER = "开启新消息推送？";

let pages: TestPages;
let init = "";

/** The page in a context of its own, with local storage seeded once (not again on reload). */
async function open(query: Record<string, string> = {}, stored: Record<string, string> = {}, options: BrowserContextOptions = {}): Promise<Page> {
  const { page } = await pages.open("notification-settings", query, { viewport: { width: 700, height: 560 }, ...options }, async (context) => {
    await context.addInitScript((entries) => {
      if (sessionStorage.getItem("__seeded") !== null) return;
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      sessionStorage.setItem("__seeded", "1");
    }, stored);
    await context.addInitScript({ content: init });
  });
  return page;
}

const reminder = (page: Page) => page.locator("dialog[open]").filter({ hasText: REMINDER });
/** The page's request for a reminder: true when it opened the reminder (a refused one changes nothing). */
const remind = (page: Page) => page.evaluate(() => window.__remind());
const stored = (page: Page, key: string) => page.evaluate((name) => localStorage.getItem(name), key);

describe.skipIf(!requires_file("Chromium", CHROMIUM_PATH))("notification settings in a browser", () => {
  beforeAll(async () => {
    [pages, init] = await Promise.all([
      serve_test_pages(["notification-settings"]),
      bundle_init_script(fileURLToPath(new URL("../testing/pages/notification-settings/fake-shell-init.ts", import.meta.url))),
    ]);
  }, 120_000);
  afterAll(async () => {
    await pages?.close();
  });

  it("the desktop row is a plain switch with no help button, never disabled, following the model; the controller's error is its status", async () => {
    const page = await open();
    const row = page.getByRole("group", { name: "新消息通知" });
    const toggle = row.getByRole("switch", { name: "新消息通知" });
    const look = () =>
      row.evaluate((element) => {
        const button = element.querySelector("[role=switch]")!;
        const status = document.getElementById(button.getAttribute("aria-describedby")!)!;
        return {
          classes: element.className,
          buttons: element.querySelectorAll("button").length,
          checked: button.getAttribute("aria-checked"),
          disabled: (button as HTMLButtonElement).disabled,
          busy: button.getAttribute("aria-busy"),
          titles: [element.getAttribute("title"), button.getAttribute("title")],
          description: [element.getAttribute("aria-describedby") === status.id, status.textContent, status.hidden],
          icon: element.querySelector("svg.lucide-bell")?.getAttribute("width"),
        };
      });
    const expected = (checked: boolean, text: string) => ({
      classes: "settings-action-row settings-theme-row",
      buttons: 1,
      checked: String(checked),
      disabled: false,
      busy: null,
      titles: [text, text],
      description: [true, text, true],
      icon: "20",
    });
    expect(await look()).toEqual(expected(true, SWITCH_ON_TEXT));
    await toggle.click();
    expect(await look()).toEqual(expected(false, SWITCH_OFF_TEXT));
    expect(await stored(page, SWITCH_KEY)).toBe("false");
    await toggle.click();
    expect(await look()).toEqual(expected(true, SWITCH_ON_TEXT));
    expect(await stored(page, SWITCH_KEY)).toBe("true");

    const failing = await open({ fail: "set_notification_session" });
    await expect.poll(() => failing.getByRole("group", { name: "新消息通知" }).getAttribute("title")).toBe(NOTIFICATION_ERROR_TEXT);
  });

  it("hide-content: a failed save of off keeps it hidden with the unsaved row; \"重试保存\" writes \"false\" again", async () => {
    const page = await open({ "fail-writes": "quorvin-hide-notification-content:" }, { [HIDE_KEY]: "true" });
    const toggle = page.getByRole("switch", { name: "隐藏通知内容" });
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    const unsaved = page.locator(".settings-unsaved-row");
    expect(await unsaved.locator("[role=status]").textContent()).toBe("本次已隐藏通知内容，但设置未保存。重启后可能恢复原设置。");
    await page.evaluate(() => ((window as unknown as { __failWrites: boolean }).__failWrites = false));
    await unsaved.getByRole("button", { name: "重试保存" }).click();
    await unsaved.waitFor({ state: "detached" });
    expect([await toggle.getAttribute("aria-checked"), await stored(page, HIDE_KEY)]).toEqual(["false", "false"]);
  });

  it("the reminder waits while another dialog is open, shows once, and stays away after \"暂不开启\", also after a reload", async () => {
    const page = await open({}, { [SWITCH_KEY]: "false" });
    await page.getByRole("button", { name: "打开其他对话框" }).click();
    await page.locator("dialog[open]").filter({ hasText: "其他对话框" }).waitFor();
    // Opened, and waiting while the other dialog covers the page.
    expect(await remind(page)).toBe(true);
    await page.locator('main[data-reminder="open"]').waitFor({ state: "attached" });
    expect(await reminder(page).count()).toBe(0);
    expect(await page.evaluate((key) => sessionStorage.getItem(key), MARKER_KEY)).toBeNull();
    await page.keyboard.press("Escape");
    await reminder(page).waitFor();
    expect(await reminder(page).locator(".ui-modal-heading p").textContent()).toBe(
      "你收到了新消息，但新消息推送尚未开启。开启后，可通过系统通知及时接收提醒。",
    );
    expect(await page.evaluate((key) => sessionStorage.getItem(key), MARKER_KEY)).toBe("shown");
    await reminder(page).getByRole("button", { name: "暂不开启" }).click();
    await reminder(page).waitFor({ state: "detached" });
    expect(await remind(page)).toBe(false);
    expect([await reminder(page).count(), await page.locator("main").getAttribute("data-reminder")]).toEqual([0, "closed"]);
    await page.reload();
    await page.waitForFunction(() => window.__ready === true);
    expect(await remind(page)).toBe(false);
    expect([await reminder(page).count(), await page.locator("main").getAttribute("data-reminder")]).toEqual([0, "closed"]);
    expect(await stored(page, SWITCH_KEY)).toBe("false");
  });

  it("\"开启推送\" saves the switch on; with the switch on a request opens nothing", async () => {
    const page = await open({}, { [SWITCH_KEY]: "false" });
    expect(await remind(page)).toBe(true);
    await reminder(page).getByRole("button", { name: "开启推送" }).click();
    await reminder(page).waitFor({ state: "detached" });
    expect(await stored(page, SWITCH_KEY)).toBe("true");
    expect(await page.getByRole("switch", { name: "新消息通知" }).getAttribute("aria-checked")).toBe("true");

    const on = await open();
    expect(await remind(on)).toBe(false);
    expect([await reminder(on).count(), await on.locator("main").getAttribute("data-reminder")]).toEqual([0, "closed"]);
  });
});
