// The real interface in Chromium: the login page against a private stand-in, with the fake shell.
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import type { Browser, Page } from "playwright-core";
import { open_app, sign_in_through_form, type OpenAppOptions } from "./app-harness";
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

async function open(which: "plain" | "policy", options: OpenAppOptions = {}) {
  const opened = await open_app(browser, inject(which === "plain" ? "appUrl" : "policyAppUrl"), inject("standinUrl"), options);
  contexts.push(opened.context);
  return opened;
}

const signed_in_layout = '.app-shell.authenticated .chat-shell[data-page="chat"]';

async function columns(page: Page): Promise<number> {
  return page.locator(".login-page").evaluate((element) => getComputedStyle(element).gridTemplateColumns.split(" ").length);
}

describe("the login page against the stand-in", () => {
  it("signs in through the form under the page's policy without a violation", async () => {
    const { page, violations } = await open("policy");
    await sign_in_through_form(page);
    await page.locator(signed_in_layout).waitFor();
    expect(await page.evaluate(() => [document.documentElement, document.body].map((e) => e.classList.contains("quorvin-authenticated")))).toEqual([
      true,
      true,
    ]);
    const probe = await page.evaluate(() => (window.__quorvinProbe!.session as () => unknown)());
    expect(probe).toMatchObject({ state: "signed-in", userId: expect.any(String), sessionId: expect.any(String) });
    expect(JSON.stringify(probe)).not.toMatch(/token/i);
    const sent = await page.evaluate(() =>
      (window as unknown as { __fake_shell: { calls: { command: string }[] } }).__fake_shell.calls.map((c) => c.command),
    );
    expect(sent).toContain("save_login_credential");
    expect(await violations()).toEqual([]);
  });

  it.each([
    [1200, 2],
    [861, 2],
    [860, 1],
    [700, 1],
  ])("at %i pixels wide lays the page out in %i column(s)", async (width, expected) => {
    const { page } = await open("plain", { viewport: { width, height: 800 } });
    await page.locator(".login-page").waitFor();
    expect(await columns(page)).toBe(expected);
  });

  it("offers the remember switch as a named switch with the kit's classes, on at first", async () => {
    const { page } = await open("plain");
    const toggle = page.getByRole("switch", { name: "记住设备 (30天)" });
    expect(await toggle.getAttribute("class")).toBe("theme-toggle theme-toggle-switch");
    expect(await toggle.getAttribute("aria-checked")).toBe("true");
    expect(await toggle.locator(".theme-toggle-thumb").count()).toBe(1);
    await toggle.click();
    expect(await toggle.getAttribute("aria-checked")).toBe("false");
  });

  it("shows the three states of the proof line and solves again on 重新验证", async () => {
    const { page, context } = await open("plain");
    await page.locator(".pow-line.ready").waitFor();
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    let fail = true;
    await context.route("**/api/auth/pow/challenge", async (route) => {
      if (fail) {
        fail = false;
        await route.fulfill({ status: 503, contentType: "application/json", body: '{"error":"service_unavailable"}' });
        return;
      }
      await held;
      await route.continue();
    });
    await page.reload();
    await page.locator(".pow-line .pow-failed-icon").waitFor();
    expect(await page.locator(".pow-line").textContent()).toBe("安全验证失败");
    await page.getByRole("button", { name: "重新验证" }).click();
    await page.locator(".pow-line .pow-spinner").waitFor();
    expect(await page.locator(".pow-line").textContent()).toBe("安全验证中，请稍候…");
    expect(await page.locator(".login-submit").isDisabled()).toBe(true);
    release();
    await page.locator(".pow-line.ready").waitFor();
    expect(await page.locator(".pow-line").textContent()).toBe("已通过安全验证");
  });

  it("a right click in a text field opens no menu", async () => {
    const { page } = await open("plain");
    await page.evaluate(() => {
      window.addEventListener("contextmenu", (event) => ((window as unknown as { __menu: boolean }).__menu = event.defaultPrevented));
    });
    await page.getByLabel("号码或登录账号").click({ button: "right" });
    expect(await page.evaluate(() => (window as unknown as { __menu: boolean }).__menu)).toBe(true);
  });

  it("closing a URL invitation removes both parameters without a new history entry", async () => {
    const { page } = await open("plain", { query: "g=AbCdEf123_-x&groupInvite=zzzzzzzzzzzz&keep=1" });
    expect(await page.locator(".login-invitation a").textContent()).toBe("没有账号？注册");
    await sign_in_through_form(page);
    await page.locator(signed_in_layout).waitFor();
    const before = await page.evaluate(() => history.length);
    // The stand-in knows no such token: the landing says so and offers only 关闭.
    await page.locator(".group-invitation-dialog").getByText("群分享链接无效").waitFor();
    await page.locator(".group-invitation-dialog").getByRole("button", { name: "关闭", exact: true }).click();
    await page.waitForFunction(() => !location.search.includes("g="));
    expect(await page.evaluate(() => [location.search, history.length])).toEqual(["?keep=1", before]);
  });
});
