// Each pane's scroller under the overlay scrollbars: every scene is opened with the scrollbars the
// start-up mounts, and each scroller selector must find its pane's scrolling element, served.
import { pbkdf2Sync } from "node:crypto";
import { fileURLToPath } from "node:url";
import { beforeAll, describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { overlay_scrollbar_selectors } from "../ui/scrollbars/overlay-scrollbar-options";
import { bundle_init_script, type OpenOptions } from "./harness";
import { browser_session } from "./session";

const session = browser_session();

let fake_shell = "";
beforeAll(async () => {
  fake_shell = await bundle_init_script(fileURLToPath(new URL("./fixtures/fake-shell-init.ts", import.meta.url)));
});

// An enabled app lock, as the lock screen's scene reads it from local storage.
const SALT = "abcdefabcdefabcdefabcdefabcdef12";
const LOCKED = {
  "quorvin:password-lock:gallery-user": JSON.stringify({
    enabled: true,
    minutes: 3,
    salt: SALT,
    hash: pbkdf2Sync("1234", SALT, 210_000, 32, "sha256").toString("hex"),
    digits: 4,
    shortcutEnabled: false,
    shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
  }),
};

type Row = { selector: string; query: string; press?: string; locked?: boolean };

// ".composer-attachments" shows only with a draft's attachments and ".settings-content" on the
// settings page, neither of which a scene holds; no view renders a table, so ".table-scroll" has
// no pane to find.
const ROWS: Row[] = [
  { selector: ".conversation-panel nav", query: "scene=layout" },
  { selector: ".contacts-directory", query: "scene=contacts-page" },
  { selector: ".message-list", query: "scene=conversation" },
  { selector: ".contact-body", query: "scene=contacts-page" },
  { selector: ".lan-body", query: "scene=lan-panel" },
  { selector: ".password-lock-screen", query: "scene=lock-screen", locked: true },
  { selector: ".message-context-menu", query: "scene=message-menu" },
  { selector: ".create-group-content", query: "scene=create-group" },
  { selector: ".create-group-contact-list", query: "scene=create-group" },
  { selector: ".create-group-chips", query: "scene=create-group" },
  { selector: ".group-info-content", query: "scene=group-info" },
  { selector: ".group-directory-content", query: "scene=group-info", press: "查看群通讯录" },
  { selector: ".group-directory-list", query: "scene=group-info", press: "查看群通讯录" },
  { selector: ".group-add-content", query: "scene=group-info", press: "邀请" },
  { selector: ".group-add-chips", query: "scene=group-info", press: "邀请" },
  { selector: ".group-add-list", query: "scene=group-info", press: "邀请" },
];

/** How the element scrolls, and whether the overlay serves it. */
const scroller = (page: Page, selector: string) =>
  page.locator(selector).first().evaluate((element) => ({
    overflowY: getComputedStyle(element).overflowY,
    served: element.hasAttribute("data-ui-scrollbars"),
  }));

describe("the panes' scrollers", () => {
  it("names a pane for every selector the start-up passes, but the three above", () => {
    const covered = new Set(ROWS.map((row) => row.selector));
    const passed = overlay_scrollbar_selectors.flatMap((s) => s.split(",").map((part) => part.trim()));
    expect(passed.filter((s) => !covered.has(s))).toEqual([".settings-content", ".composer-attachments", ".table-scroll"]);
  });

  it.each(ROWS)("$selector is its pane's scroller and has the overlay ($query)", async ({ selector, query, press, locked }) => {
    const options: OpenOptions = locked ? { storage: LOCKED, initScripts: [fake_shell] } : {};
    const { page } = await session.open({ ...options, query: `${query}&scrollbars` });
    if (press) await page.getByRole("button", { name: press, exact: true }).first().click();
    await page.locator(selector).first().waitFor({ state: "attached" });
    await expect.poll(() => scroller(page, selector)).toEqual({ overflowY: expect.stringMatching(/^(auto|scroll)$/), served: true });
  });
});
