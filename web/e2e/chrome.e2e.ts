// The window chrome and the signed-in layout in Chromium: title bar and window buttons, focus
// rings, the one- and two-column layout, coarse pointers, reduced motion and transparency, the
// sidebar separator and the dock.
import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { box, computed, token_colours } from "./page-helpers";
import { browser_session } from "./session";
import type { OpenOptions } from "./harness";

const session = browser_session();

const layout = (query = "", options: OpenOptions = {}) =>
  session.open({ ...options, query: `scene=layout${query ? `&${query}` : ""}` });

async function settle(page: Page) {
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
}

const rgb = (colour: number[]) => `rgb(${colour.slice(0, 3).join(", ")})`;

describe("desktop chrome", () => {
  it("draws a 42 px title bar with 46 px window buttons and the close button's red", async () => {
    const { page } = await session.open();
    expect((await box(page, ".desktop-titlebar")).height).toBe(42);
    const buttons = await page.locator(".desktop-window-controls button").evaluateAll((all) =>
      all.map((b) => [b.getBoundingClientRect().width, b.getBoundingClientRect().height]),
    );
    // Full height: the whole bar above its 1 px hairline.
    expect(buttons).toEqual([[46, 41], [46, 41], [46, 41]]);
    expect(await computed(page, ".desktop-titlebar-brand img", "border-top-left-radius")).toBe("5px");
    expect(await computed(page, ".desktop-titlebar-brand", "font-size")).toBe("13px");

    const close = page.locator(".desktop-window-close");
    const look = () => close.evaluate((b) => [getComputedStyle(b).backgroundColor, getComputedStyle(b).color]);
    // After the kit's colour transition.
    await close.hover();
    await expect.poll(look).toEqual(["rgb(196, 43, 28)", "rgb(255, 255, 255)"]);
    await page.mouse.down();
    await expect.poll(look).toEqual(["rgb(165, 35, 23)", "rgb(255, 255, 255)"]);
    await page.mouse.up();
    // Each press reached the shell as a window operation.
    await expect.poll(() => page.getByTestId("titlebar-count").textContent()).toBe("1");
  });

  it("rings the search box while anything in it has focus, and the invitation dialog's buttons", async () => {
    const { page } = await session.open({ query: "open=invitation" });
    const accent = rgb((await token_colours(page, ["--accent-text"]))["--accent-text"]!);
    await page.getByTestId("invitation-join").focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    const ring = await page.getByTestId("invitation-join").evaluate((b) => [getComputedStyle(b).outlineStyle, getComputedStyle(b).outlineWidth, getComputedStyle(b).outlineColor]);
    expect(ring).toEqual(["solid", "2px", accent]);
    await page.keyboard.press("Escape");
    await settle(page);

    // Other buttons show focus by their look alone.
    await page.getByTestId("button-primary").focus();
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    expect(await computed(page, '[data-testid="button-primary"]', "outline-style")).toBe("none");

    const search = page.locator(".gallery .ui-search").first();
    await search.locator("input").focus();
    await expect.poll(() => search.evaluate((s) => getComputedStyle(s).outlineColor)).toBe(accent);
    await search.getByRole("button", { name: "清除搜索" }).focus();
    await expect.poll(() => search.evaluate((s) => getComputedStyle(s).outlineColor)).toBe(accent);
  });
});

describe("signed-in layout", () => {
  const panes = (page: Page) =>
    page.evaluate(() => {
      const shown = (selector: string) => {
        const element = document.querySelector(selector);
        return element !== null && element.getBoundingClientRect().width > 0;
      };
      const shell = document.querySelector(".chat-shell")!;
      return {
        columns: getComputedStyle(shell).gridTemplateColumns.split(" ").length,
        list: shown(".conversation-panel"),
        region: shown(".dock-message-region"),
        resizer: shown(".sidebar-resizer"),
        dock: shown(".app-dock"),
      };
    });

  it.each([
    [700, "", { columns: 1, list: true, region: false, resizer: false, dock: true }],
    [700, "c2", { columns: 1, list: false, region: true, resizer: false, dock: false }],
    [701, "", { columns: 2, list: true, region: true, resizer: true, dock: true }],
    [701, "c2", { columns: 2, list: true, region: true, resizer: true, dock: true }],
  ])("at %i px with selection %j", async (width, selected, expected) => {
    const { page } = await layout(`selected=${selected}`, { viewport: { width, height: 800 } });
    expect(await panes(page)).toEqual(expected);
  });

  it("shows a page with the dock and without the list in one column", async () => {
    const { page } = await layout("page=settings", { viewport: { width: 600, height: 800 } });
    expect(await panes(page)).toMatchObject({ columns: 1, list: false, region: false, dock: true });
    expect(await page.locator(".account-page").isVisible()).toBe(true);
  });

  it("lays out conversation rows, the dock and pane headers by their numbers", async () => {
    const { page } = await layout();
    const rows = await page.locator(".conversation-item").evaluateAll((all) =>
      all.map((row) => ({
        height: row.getBoundingClientRect().height,
        avatar: row.querySelector(".conversation-avatar img")!.getBoundingClientRect().width,
        divider: getComputedStyle(row, "::after").left,
        bar: getComputedStyle(row, "::before").width,
      })),
    );
    expect(rows.map((row) => [row.height, row.avatar, row.divider])).toEqual([
      [72, 46, "72px"],
      [72, 40, "72px"],
      [72, 40, "72px"],
      [72, 40, "72px"],
    ]);
    expect(rows[1]!.bar).toBe("3px");
    expect((await box(page, ".conversation-unread")).height).toBe(18);
    expect((await box(page, ".conversation-header")).height).toBe(77);
    expect((await box(page, ".sidebar-header")).height).toBe(77);
    const dock = await box(page, ".app-dock");
    const panel = await box(page, ".conversation-panel");
    expect([dock.width, panel.height + panel.y - (dock.y + dock.height)]).toEqual([panel.width - 24, 12]);
    expect((await box(page, ".dock-item")).height).toBeGreaterThanOrEqual(52);
    // The list keeps room for the dock at its end.
    expect(await computed(page, ".conversation-panel nav", "padding-bottom")).toBe("108px");
  });

  it("makes every visible button and input 44 px high on a coarse pointer", async () => {
    const { page } = await layout("", { hasTouch: true });
    const short = await page.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>(".chat-shell button, .chat-shell input, .chat-shell textarea, .chat-shell .ui-search"))
        .filter((e) => !e.closest(".ui-search") || e.classList.contains("ui-search") || e.tagName === "BUTTON")
        .filter((e) => e.getBoundingClientRect().width > 0 && e.getBoundingClientRect().height < 44)
        .map((e) => e.outerHTML.slice(0, 80)),
    );
    expect(short).toEqual([]);
  });

  it("runs the spinners for an instant under reduced motion, and the notification card not at all", async () => {
    const timings = (page: Page) =>
      page.evaluate(() =>
        [".desktop-message-notification", '[data-testid="spinner"]', ".contact-spinner", ".reconnecting-dot"].map((selector) =>
          document.querySelector(selector)!.getAnimations().map((a) => a.effect!.getComputedTiming().endTime),
        ),
      );
    const moving = await session.open({ query: "scene=motion" });
    expect(await timings(moving.page)).toEqual([[180], [Infinity], [Infinity], [Infinity]]);
    // Reduced: one instant run each; the spinners' runs are already over (and gone).
    const still = await session.open({ query: "scene=motion", reducedMotion: "reduce" });
    const ends = (await timings(still.page)).map((list) => list.map(Number));
    expect(ends[0]).toEqual([]);
    expect(ends.flat().filter((end) => end > 1)).toEqual([]);
  });

  it("makes the dock 72 % opaque without blur when transparency is reduced", async () => {
    const { page } = await layout();
    const dock = () => page.locator(".app-dock").evaluate((d) => [getComputedStyle(d).backdropFilter, getComputedStyle(d).backgroundColor]);
    const [glass, tint] = await dock();
    expect(glass).not.toBe("none");
    expect(tint).toBe("rgba(255, 255, 255, 0.16)");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setEmulatedMedia", { features: [{ name: "prefers-reduced-transparency", value: "reduce" }] });
    expect(await dock()).toEqual(["none", "rgba(255, 255, 255, 0.72)"]);
    await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    expect(await dock()).toEqual(["none", "rgba(24, 24, 28, 0.72)"]);
  });
});

describe("sidebar separator", () => {
  const state = (page: Page) =>
    page.evaluate(() => {
      const shell = document.querySelector<HTMLElement>(".chat-shell")!;
      const handle = document.querySelector(".sidebar-resizer")!;
      return {
        width: shell.style.getPropertyValue("--sidebar-width"),
        column: document.querySelector(".conversation-panel")!.getBoundingClientRect().width,
        sizing: shell.getAttribute("data-sidebar-sizing"),
        resizing: shell.getAttribute("data-resizing"),
        now: handle.getAttribute("aria-valuenow"),
        max: handle.getAttribute("aria-valuemax"),
        text: handle.getAttribute("aria-valuetext"),
      };
    });
  const handle_centre = async (page: Page) => {
    const b = await box(page, ".sidebar-resizer");
    return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
  };

  it("names itself and starts at 30 % of the shell", async () => {
    const { page } = await layout();
    const handle = page.getByRole("separator", { name: "调整左右面板宽度" });
    expect(await handle.evaluate((h) => [h.getAttribute("aria-orientation"), h.getAttribute("aria-valuemin"), h.getAttribute("title"), h.tabIndex])).toEqual([
      "vertical", "320", "拖动调整宽度，双击恢复默认", 0,
    ]);
    expect(await state(page)).toEqual({ width: "360px", column: 360, sizing: "auto", resizing: null, now: "360", max: "600", text: "左侧宽度 360 像素" });
    expect((await box(page, ".sidebar-resizer")).width).toBe(10);
  });

  it("drags the width, keeping the grab offset, and resets on a double click", async () => {
    const { page } = await layout();
    const start = await handle_centre(page);
    await page.mouse.move(start.x + 2, start.y);
    await page.mouse.down();
    expect((await state(page)).resizing).toBe("true");
    expect(await computed(page, ".chat-shell", "cursor")).toBe("col-resize");
    await page.mouse.move(start.x + 92, start.y, { steps: 4 });
    expect(await state(page)).toMatchObject({ width: "450px", column: 450, sizing: "manual", resizing: "true", now: "450", text: "左侧宽度 450 像素" });
    await page.mouse.move(start.x + 700, start.y, { steps: 2 });
    expect((await state(page)).now).toBe("600");
    await page.mouse.up();
    expect((await state(page)).resizing).toBeNull();

    await page.mouse.dblclick((await handle_centre(page)).x, start.y);
    expect(await state(page)).toMatchObject({ width: "360px", sizing: "auto", resizing: null, now: "360" });
  });

  it("ends a drag when the window narrows to 700 px", async () => {
    const { page } = await layout();
    const start = await handle_centre(page);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.mouse.move(start.x + 40, start.y, { steps: 2 });
    expect((await state(page)).resizing).toBe("true");
    await page.setViewportSize({ width: 700, height: 800 });
    await expect.poll(async () => (await state(page)).resizing).toBeNull();
    await page.setViewportSize({ width: 1200, height: 800 });
    await settle(page);
    const before = (await state(page)).now;
    await page.mouse.move(start.x + 120, start.y, { steps: 2 });
    expect((await state(page)).now).toBe(before);
    await page.mouse.up();
  });

  it("moves by keys and clamps to the shell's maximum; other keys leave it alone", async () => {
    const { page } = await layout("", { viewport: { width: 1000, height: 800 } });
    await page.locator(".sidebar-resizer").focus();
    const steps: [string, string][] = [
      ["ArrowRight", "330"],
      ["Shift+ArrowRight", "370"],
      ["ArrowLeft", "360"],
      ["Shift+ArrowLeft", "320"],
      ["ArrowLeft", "320"],
      ["End", "500"],
      ["ArrowRight", "500"],
      ["ArrowUp", "500"],
      ["Enter", "500"],
      ["a", "500"],
      ["Home", "320"],
    ];
    const seen: string[] = [];
    for (const [key] of steps) {
      await page.keyboard.press(key);
      seen.push((await state(page)).now!);
    }
    expect(seen).toEqual(steps.map(([, now]) => now));
    expect(await state(page)).toMatchObject({ max: "500", sizing: "manual", text: "左侧宽度 320 像素" });
  });
});

describe("dock", () => {
  const badges = (page: Page) =>
    page.locator(".dock-badge").evaluateAll((all) => all.map((b) => [b.closest(".dock-item")!.getAttribute("data-page"), b.className, b.textContent, b.getAttribute("aria-label")]));

  it("shows its four items, the divider and both badges", async () => {
    const { page } = await layout();
    const nav = page.getByRole("navigation", { name: "主导航" });
    expect(await nav.evaluate((n) => Array.from(n.children, (c) => c.getAttribute("data-page") ?? c.className))).toEqual([
      "chat", "contacts", "dock-divider", "settings", "me",
    ]);
    expect(await page.locator(".dock-label").allTextContents()).toEqual(["聊天", "联系人", "设置", "我"]);
    expect(await page.locator(".dock-item[aria-current=page]").getAttribute("data-page")).toBe("chat");
    const icons = await page.locator(".dock-icon svg").evaluateAll((all) => all.map((s) => [s.getAttribute("width"), s.getAttribute("stroke-width"), s.getAttribute("fill")]));
    expect(icons).toEqual([["23", "2", "currentColor"], ["23", "2", "currentColor"], ["23", "2", "currentColor"]]);
    expect(await page.locator('.dock-item[data-page="me"] img').evaluateAll((all) => all.map((i) => i.getAttribute("alt")))).toEqual([""]);
    expect(await badges(page)).toEqual([
      ["chat", "dock-badge", "99+", "100 条未读消息"],
      ["contacts", "dock-badge dock-request-badge", "120", "120 个待处理好友请求"],
    ]);
    const colours = await token_colours(page, ["--accent", "--danger"]);
    expect(await computed(page, ".dock-badge:not(.dock-request-badge)", "background-color")).toBe(rgb(colours["--accent"]!));
    expect(await computed(page, ".dock-request-badge", "background-color")).toBe(rgb(colours["--danger"]!));
  });

  it.each(["unread=99&requests=1", "unread=-3&requests=abc", "unread=0&requests=0"])("badges for %s", async (query) => {
    const { page } = await layout(query);
    const expected: Record<string, unknown[]> = {
      "unread=99&requests=1": [["chat", "dock-badge", "99", "99 条未读消息"], ["contacts", "dock-badge dock-request-badge", "1", "1 个待处理好友请求"]],
      "unread=-3&requests=abc": [],
      "unread=0&requests=0": [],
    };
    expect(await badges(page)).toEqual(expected[query]);
  });

  it("reports the current item again when it is chosen", async () => {
    const { page } = await layout();
    await page.locator('.dock-item[data-page="chat"]').click();
    await page.locator('.dock-item[data-page="contacts"]').click();
    await page.locator('.dock-item[data-page="contacts"]').click();
    expect(await page.getByTestId("dock-log").textContent()).toBe("chat;contacts;contacts;");
    expect(await page.locator(".dock-item[aria-current=page]").getAttribute("data-page")).toBe("contacts");
  });

  const dock_animations = (page: Page) =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll(".app-dock :is(.dock-selection, .dock-icon)")).flatMap((element) =>
        element.getAnimations().map((animation) => {
          const effect = animation.effect as KeyframeEffect;
          const frames = effect.getKeyframes().map((frame) => ({
            opacity: frame.opacity === undefined ? undefined : Number(frame.opacity),
            transform: frame.transform as string | undefined,
            fillOpacity: frame.fillOpacity === undefined ? undefined : Number(frame.fillOpacity),
          }));
          return {
            page: element.closest(".dock-item")!.getAttribute("data-page"),
            part: element.classList.contains("dock-selection") ? "selection" : "icon",
            duration: effect.getTiming().duration,
            easing: effect.getTiming().easing,
            from: frames[0]!,
            to: frames[frames.length - 1]!,
          };
        }),
      ),
    );

  it.each([
    [false, 380, 280, "scale(0)"],
    [true, 180, 180, "scale(0.85)"],
  ])("animates the change (reduced motion %s): %i ms in, %i ms out, nothing at first render", async (reduced, enter, leave, hidden) => {
    const { page } = await layout("", reduced ? { reducedMotion: "reduce" } : {});
    await settle(page);
    expect(await dock_animations(page)).toEqual([]);
    await page.locator('.dock-item[data-page="contacts"]').click();
    const running = await dock_animations(page);
    const easing = "cubic-bezier(0.22, 1, 0.36, 1)";
    expect(running.map(({ page: p, part, duration, easing: e }) => [p, part, duration, e])).toEqual([
      ["chat", "selection", leave, easing],
      ["chat", "icon", leave, easing],
      ["contacts", "selection", enter, easing],
      ["contacts", "icon", enter, easing],
    ]);
    const selection = (p: string) => running.find((a) => a.page === p && a.part === "selection")!;
    expect([selection("contacts").from.opacity, selection("contacts").from.transform, selection("contacts").to.opacity]).toEqual([0, hidden, 1]);
    expect([selection("chat").from.opacity, selection("chat").to.transform]).toEqual([1, hidden]);
    const icon = running.find((a) => a.page === "chat" && a.part === "icon")!;
    expect([icon.from.fillOpacity, icon.to.fillOpacity]).toEqual([1, 0]);
  });

  it("restarts a running animation from its current values, also on an item neither left nor entered", async () => {
    const { page } = await layout();
    // Choose contacts, hold every animation half-way, read the held look and move on to settings,
    // all in one turn of the page, so a slow machine can neither end the 280 ms animations first
    // nor let anything run between the hold and the next choice.
    const parts = ".app-dock :is(.dock-selection, .dock-icon)";
    const held = await page.evaluate(async (selector) => {
      const animations = () => Array.from(document.querySelectorAll(selector)).flatMap((element) => element.getAnimations());
      const choose = async (item: string) => {
        const before = new Set(animations());
        document.querySelector<HTMLElement>(`.dock-item[data-page="${item}"]`)!.click();
        for (let turn = 0; turn < 100 && animations().every((a) => before.has(a)); turn++) await Promise.resolve();
      };
      await choose("contacts");
      for (const a of animations()) ((a.currentTime = 140), a.pause());
      const value = Number(getComputedStyle(document.querySelector('.dock-item[data-page="contacts"] .dock-selection')!).opacity);
      await choose("settings");
      return value;
    }, parts);
    expect(held).toBeGreaterThan(0.05);
    expect(held).toBeLessThan(0.995);
    const running = await dock_animations(page);
    const pick = (p: string, part: string) => running.find((a) => a.page === p && a.part === part);
    // contacts: left, from where it was held; chat: still moving out, restarted towards hidden.
    expect(pick("contacts", "selection")!.from.opacity).toBeCloseTo(held, 2);
    expect(pick("contacts", "selection")!.duration).toBe(280);
    expect(pick("chat", "selection")!.to.opacity).toBe(0);
    expect(pick("chat", "selection")!.from.opacity).toBeLessThan(1);
    expect(pick("settings", "selection")!.duration).toBe(380);
    expect(pick("me", "selection")).toBeUndefined();
    // Only the new animations remain.
    expect(await page.evaluate((selector) => Array.from(document.querySelectorAll(selector)).flatMap((e) => e.getAnimations()).filter((a) => a.playState === "paused").length, parts)).toBe(0);
  });
});
