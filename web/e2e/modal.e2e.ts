import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { browser_session } from "./session";

const session = browser_session();

/** What the dialog stack looks like from outside. */
function snapshot(page: Page) {
  return page.evaluate(() => {
    const frame = document.querySelector(".desktop-app-frame");
    const children = frame ? Array.from(frame.children) : [];
    const describe = (element: Element) =>
      element.classList.contains("desktop-modal-layer")
        ? `layer:${element.querySelector("h2")?.textContent}`
        : (element.getAttribute("data-testid") ?? element.className);
    const active = document.activeElement;
    return {
      // Sorted: portals may put a nested layer before its parent's; z-index orders them.
      open: Array.from(document.querySelectorAll("dialog[open] h2"))
        .map((h) => h.textContent)
        .sort(),
      inert: children.filter((c) => (c as HTMLElement).inert).map(describe).sort(),
      live: children.filter((c) => !(c as HTMLElement).inert).map(describe).sort(),
      layers: Array.from(document.querySelectorAll<HTMLElement>(".desktop-modal-layer"))
        .map((l) => `${getComputedStyle(l).zIndex}:${l.querySelector("h2")?.textContent}`)
        .sort(),
      focus:
        active instanceof HTMLDialogElement
          ? `dialog:${active.querySelector("h2")?.textContent}`
          : (active?.getAttribute("data-testid") ?? active?.tagName ?? null),
      overflow: document.body.style.overflow,
      log: document.querySelector('[data-testid="dialog-log"]')?.textContent ?? "",
    };
  });
}

async function settle(page: Page) {
  // Dialogs show in a microtask after the render and restore focus one more microtask later.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
}

describe("dialog stack in the desktop frame", () => {
  it("shows a dialog nested in the same render on top, inert all but title bar and top layer, and unwinds", async () => {
    const { page } = await session.open();
    await page.getByTestId("open-nested").click();
    await settle(page);
    expect(await snapshot(page)).toMatchObject({
      open: ["群设置", "退出群聊"],
      layers: ["40:群设置", "41:退出群聊"],
      focus: "dialog:退出群聊",
      inert: ["gallery", "layer:群设置", "pre-inert"],
      live: ["desktop-titlebar", "layer:退出群聊"],
      overflow: "hidden",
    });

    // The window controls above the layer still take clicks.
    await page.getByRole("button", { name: "最小化" }).click();
    await page.getByRole("button", { name: "关闭", exact: true }).click();
    // Each reaches the (fake) shell as a window operation, answered asynchronously.
    await expect.poll(() => page.getByTestId("titlebar-count").textContent()).toBe("2");
    // The lower dialog is out of reach while the nested one is open.
    expect(await page.getByTestId("outer-action").evaluate((b) => b.closest("[inert]") !== null)).toBe(true);

    await page.getByTestId("inner-first").focus();
    await page.keyboard.press("Escape");
    await settle(page);
    expect(await snapshot(page)).toMatchObject({
      open: ["群设置"],
      inert: ["gallery", "pre-inert"],
      live: ["desktop-titlebar", "layer:群设置"],
      focus: "dialog:群设置",
      overflow: "hidden",
      log: "inner:close;",
    });

    await page.keyboard.press("Escape");
    await settle(page);
    expect(await snapshot(page)).toMatchObject({
      open: [],
      inert: ["pre-inert"], // inert before the dialogs, inert after them
      live: ["desktop-titlebar", "gallery"],
      focus: "open-nested",
      overflow: "",
      log: "inner:close;outer:close;",
    });
  });

  it("ignores Escape and disables its controls while busy", async () => {
    const { page } = await session.open();
    await page.getByTestId("open-busy").click();
    await settle(page);
    await page.keyboard.press("Escape");
    await settle(page);
    expect((await snapshot(page)).open).toEqual(["正在上传"]);
    expect(await page.getByTestId("busy-button").isDisabled()).toBe(true);
    expect(await page.getByTestId("busy-input").isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "关闭正在上传" }).isDisabled()).toBe(true);
    expect(await page.locator("dialog[open]").getAttribute("aria-busy")).toBe("true");
  });

  it("keeps a danger confirmation without a cancel handler open on Escape", async () => {
    const { page } = await session.open();
    await page.getByTestId("open-danger").click();
    await settle(page);
    const dialog = page.locator("dialog[open]");
    expect(await dialog.getAttribute("role")).toBe("alertdialog");
    await page.keyboard.press("Escape");
    await settle(page);
    expect((await snapshot(page)).open).toEqual(["删除聊天记录"]);
    await page.locator("dialog[open]").getByRole("button", { name: "删除" }).click();
    await settle(page);
    expect(await snapshot(page)).toMatchObject({ open: [], log: "danger:confirm;" });
  });

  it("cancels a confirmation with a cancel handler on Escape and shows its error", async () => {
    const { page } = await session.open();
    await page.getByTestId("open-confirm").click();
    await settle(page);
    const dialog = page.locator("dialog[open]");
    expect(await dialog.getAttribute("role")).toBe("dialog");
    expect(await dialog.getByRole("alert").textContent()).toBe("上一次发送失败，请重试。");
    expect(await dialog.locator(".ui-modal-footer button").allTextContents()).toEqual(["取消", "发送"]);
    expect(await dialog.getByRole("button", { name: /^关闭/ }).count()).toBe(0);
    await page.keyboard.press("Escape");
    await settle(page);
    expect(await snapshot(page)).toMatchObject({ open: [], log: "confirm:cancel;" });
  });

  it("closes on the backdrop only when asked to, and not after a drag that started inside", async () => {
    const { page } = await session.open();
    await page.getByTestId("open-nested").click();
    await settle(page);
    await page.mouse.click(30, 400);
    await settle(page);
    expect((await snapshot(page)).open).toEqual(["群设置", "退出群聊"]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await settle(page);

    await page.getByTestId("open-basic").click();
    await settle(page);
    const input = await page.getByTestId("basic-input").boundingBox();
    if (!input) throw new Error("no input");
    await page.mouse.move(input.x + 10, input.y + 10);
    await page.mouse.down();
    await page.mouse.move(30, 400);
    await page.mouse.up();
    await settle(page);
    expect((await snapshot(page)).open).toEqual(["修改昵称"]);
    await page.mouse.click(30, 400);
    await settle(page);
    expect(await snapshot(page)).toMatchObject({ open: [], log: "inner:close;outer:close;basic:close;" });
  });

  it("cycles Tab inside the top dialog and keeps its keys from the page", async () => {
    const { page } = await session.open();
    await page.evaluate(() => {
      (window as unknown as { page_keys: number }).page_keys = 0;
      document.addEventListener("keydown", () => (window as unknown as { page_keys: number }).page_keys++);
    });
    await page.getByTestId("open-nested").click();
    await settle(page);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    // From the dialog itself, Shift+Tab goes to its last control.
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("退出");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("关闭退出群聊");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toBe("退出");
    await page.keyboard.press("Tab");
    await page.keyboard.press("Tab");
    expect(await focused()).toBe("取消");
    expect(await page.evaluate(() => (window as unknown as { page_keys: number }).page_keys)).toBe(0);
  });
});

describe("dialogs without the desktop frame", () => {
  it("opens modally in place, closes on Escape and gives the focus back", async () => {
    const { page } = await session.open({ query: "frame=0" });
    await page.getByTestId("open-basic").click();
    await settle(page);
    const dialog = page.locator("dialog[open]");
    expect(await dialog.evaluate((d) => [d.matches(":modal"), d.getAttribute("aria-modal"), d.parentElement?.className])).toEqual([
      true,
      "true",
      "gallery",
    ]);
    expect(await page.locator(".desktop-modal-layer").count()).toBe(0);
    expect((await snapshot(page)).focus).toBe("dialog:修改昵称");
    await page.keyboard.press("Escape");
    await settle(page);
    expect(await snapshot(page)).toMatchObject({ open: [], focus: "open-basic", overflow: "", log: "basic:close;" });
  });

  it("does not let the engine close a busy dialog on repeated Escape", async () => {
    const { page } = await session.open({ query: "frame=0" });
    await page.getByTestId("open-busy").click();
    await settle(page);
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("Escape");
    await settle(page);
    expect((await snapshot(page)).open).toEqual(["正在上传"]);
  });
});
