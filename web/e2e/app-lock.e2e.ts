import { pbkdf2Sync } from "node:crypto";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { bundle_init_script } from "./harness";
import { browser_session } from "./session";

const session = browser_session();
const USER = "gallery-user";
const SETTINGS_KEY = `quorvin:password-lock:${USER}`;
const STATE_KEY = `quorvin:password-lock-state:${USER}`;
const SALT = "abcdefabcdefabcdefabcdefabcdef12";

function record(pin: string, over: Record<string, unknown> = {}) {
  return JSON.stringify({
    enabled: true,
    minutes: 3,
    salt: SALT,
    hash: pbkdf2Sync(pin, SALT, 210_000, 32, "sha256").toString("hex"),
    digits: pin.length,
    shortcutEnabled: false,
    shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
    ...over,
  });
}

let fake_shell = "";
beforeAll(async () => {
  fake_shell = await bundle_init_script(fileURLToPath(new URL("./fixtures/fake-shell-init.ts", import.meta.url)));
});

const unlocked_state = `sessionStorage.setItem(${JSON.stringify(STATE_KEY)}, "unlocked");`;
const stored = (page: Page) => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? "null"), SETTINGS_KEY);
const lock_state = (page: Page) => page.getByTestId("lock-state").textContent();

describe("lock screen", () => {
  it("focuses the field, drops non-digits, is usable only at 6 digits, and shows both status lines", async () => {
    const { page } = await session.open({ query: "scene=lock-screen", storage: { [SETTINGS_KEY]: record("135790") }, initScripts: [fake_shell] });
    const screen = page.getByRole("region", { name: "应用已锁定" });
    await screen.waitFor();
    const field = page.getByLabel("解锁 PIN");
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await field.getAttribute("placeholder")).toBe("6 位数字 PIN");
    expect(await field.getAttribute("inputmode")).toBe("numeric");
    const button = page.getByRole("button", { name: "解锁" });
    await field.pressSequentially("1a3-5 7");
    expect(await field.inputValue()).toBe("1357");
    expect(await button.isDisabled()).toBe(true);
    await field.pressSequentially("903");
    expect(await field.inputValue()).toBe("135790");
    expect(await button.isDisabled()).toBe(false);
    expect(await page.locator(".password-lock-status").textContent()).toBe("锁定期间仍可接收消息");

    await field.fill("");
    await field.pressSequentially("111111");
    await button.click();
    await page.getByText("PIN 不正确，请重新输入").waitFor();
    expect(await field.inputValue()).toBe("");
    await field.pressSequentially("135790");
    await button.click();
    await screen.waitFor({ state: "detached" });
    expect(await lock_state(page)).toBe("unlocked");

    const counted = await session.open({ query: "scene=lock-screen&unread=3", storage: { [SETTINGS_KEY]: record("1234") }, initScripts: [fake_shell] });
    expect(await counted.page.locator(".password-lock-status").textContent()).toBe("收到了3条消息");
  });
});

describe("lock settings dialog", () => {
  it("checks the PIN boxes, saves the switch, the delay at once, and records a shortcut", async () => {
    const { page } = await session.open({ query: "scene=lock-dialog", initScripts: [fake_shell] });
    const dialog = page.locator("dialog[open].password-lock-modal");
    await dialog.waitFor();
    const pin = page.getByLabel("解锁 PIN");
    const confirm = page.getByLabel("确认 PIN");
    const enable = page.getByRole("switch", { name: "开启密码锁定" });

    await pin.pressSequentially("12345");
    await confirm.pressSequentially("12345");
    await enable.click();
    await page.getByText("请输入 4 位或 6 位数字 PIN").waitFor();
    await pin.fill("1234");
    await confirm.fill("1235");
    await enable.click();
    await page.getByText("两次输入的 PIN 不一致").waitFor();
    await confirm.fill("1234");
    await enable.click();
    await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) ?? "{}").enabled === true, SETTINGS_KEY);
    expect(await enable.getAttribute("aria-checked")).toBe("true");
    expect((await stored(page)).hash).toMatch(/^[0-9a-f]{64}$/);
    // A PIN is set: the boxes are emptied and the first box is now the optional new PIN.
    expect(await page.getByLabel("新 PIN（留空保留当前密码）").inputValue()).toBe("");
    expect(await confirm.inputValue()).toBe("");

    const slider = page.getByRole("slider", { name: "自动锁定时间" });
    await slider.focus();
    await slider.press("ArrowRight");
    await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) ?? "{}").minutes === 5, SETTINGS_KEY);
    expect(await page.getByText("无焦点或操作 5 分钟后").count()).toBe(1);
    expect(await page.locator(".password-lock-slider .step-slider-marks span").evaluateAll((marks) => marks.map((m) => m.className))).toEqual([
      "is-complete",
      "is-complete",
      "is-current",
      "",
      "",
    ]);
    expect(await page.locator(".password-lock-slider").evaluate((el) => (el as HTMLElement).style.getPropertyValue("--delete-progress"))).toBe("50%");

    const recorder = page.getByRole("button", { name: "设置立即锁定快捷键" });
    expect(await recorder.textContent()).toBe("Ctrl + Alt + L");
    await recorder.click();
    expect(await recorder.textContent()).toBe("请按下快捷键…");
    expect(await recorder.getAttribute("data-lock-shortcut-recording")).toBe("true");
    await page.keyboard.press("a");
    await page.keyboard.press("Shift+x");
    expect(await recorder.textContent()).toBe("请按下快捷键…");
    await page.keyboard.press("Control+Shift+K");
    await page.waitForFunction((key) => JSON.parse(localStorage.getItem(key) ?? "{}").shortcut?.key === "k", SETTINGS_KEY);
    expect((await stored(page)).shortcut).toEqual({ ctrl: true, alt: false, meta: false, shift: true, key: "k" });
    expect(await recorder.textContent()).toBe("Ctrl + Shift + K");
    await recorder.click();
    await page.keyboard.press("Escape");
    expect(await recorder.textContent()).toBe("Ctrl + Shift + K");
    expect(await recorder.getAttribute("data-lock-shortcut-recording")).toBeNull();
    expect(await dialog.count()).toBe(1);
  });

  it("offers no shortcut section under a coarse pointer", async () => {
    const { page } = await session.open({ query: "scene=lock-dialog", hasTouch: true, initScripts: [fake_shell] });
    await page.locator("dialog[open].password-lock-modal").waitFor();
    expect(await page.getByRole("region", { name: "自动锁定时间" }).count()).toBe(1);
    expect(await page.getByRole("region", { name: "锁定快捷键设置" }).count()).toBe(0);
  });
});

describe("lock shortcut", () => {
  it("locks only when switched on, and never while the shortcut is being recorded", async () => {
    const off = await session.open({
      query: "scene=lock-screen",
      storage: { [SETTINGS_KEY]: record("1234") },
      initScripts: [fake_shell, unlocked_state],
    });
    expect(await lock_state(off.page)).toBe("unlocked");
    await off.page.keyboard.press("Control+Alt+L");
    expect(await lock_state(off.page)).toBe("unlocked");

    const on = await session.open({
      query: "scene=lock-screen",
      storage: { [SETTINGS_KEY]: record("1234", { shortcutEnabled: true }) },
      initScripts: [fake_shell, unlocked_state],
    });
    expect(await lock_state(on.page)).toBe("unlocked");
    await on.page.keyboard.press("Control+Alt+L");
    await on.page.getByRole("region", { name: "应用已锁定" }).waitFor();
    expect(await on.page.evaluate((key) => sessionStorage.getItem(key), STATE_KEY)).toBe("locked");

    const recording = await session.open({
      query: "scene=lock-dialog",
      storage: { [SETTINGS_KEY]: record("1234", { shortcutEnabled: true }) },
      initScripts: [fake_shell, unlocked_state],
    });
    const recorder = recording.page.getByRole("button", { name: "设置立即锁定快捷键" });
    await recorder.click();
    await recording.page.keyboard.press("Control+Alt+L");
    expect(await recorder.textContent()).toBe("Ctrl + Alt + L");
    expect(await lock_state(recording.page)).toBe("unlocked");
  });
});
