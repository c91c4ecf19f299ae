// The class families of the shipped style sheet, read from what renders: the gallery's scenes and
// the real interface (its login page, and signed in on each page of the dock). Every class of a
// family that a rendered element carries changes how that element, its ::before/::after, or what
// the class's rules reach inside it looks: taken off, the computed style is another.
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import postcss, { type AtRule } from "postcss";
import { afterAll, beforeAll, describe, expect, inject, it } from "vitest";
import { open_app, sign_in_through_form } from "./app-harness";
import { launch_browser, open_gallery } from "./harness";
import type { Browser, BrowserContext, Page } from "playwright-core";

const styles = fileURLToPath(new URL("../shell/styles/", import.meta.url));

/** The classes the shipped sheet names (index.css and its imports; the gallery's own sheet aside). */
function shipped_classes(): string[] {
  const found = new Set<string>();
  const load = (name: string) => {
    postcss.parse(readFileSync(path.join(styles, name), "utf8")).walk((node) => {
      if (node.type === "atrule" && (node as AtRule).name === "import") load(path.join(path.dirname(name), /["']([^"']+)["']/.exec((node as AtRule).params)![1]!));
      if (node.type === "rule") for (const m of node.selector.matchAll(/\.([a-zA-Z0-9_-]+)/g)) found.add(m[1]!);
    });
  };
  load("index.css");
  return [...found];
}

// The families and, for each, where it renders.
const GALLERY_SCENES = [
  "", "open=basic", "open=nested", "open=danger", "open=sheet", "open=invitation", "scene=layout", "scene=conversation",
  "scene=friend-request", "scene=composer", "scene=message-menu", "scene=motion", "scene=account", "scene=receipts-direct",
  "scene=readers-dialog", "scene=lock-screen", "scene=lock-dialog", "scene=file-messages", "scene=file-states", "scene=file-preview",
  "scene=retention", "scene=contacts-page", "scene=lan-panel", "scene=lan-panel-unsupported", "scene=add-contact", "scene=user-details",
  "scene=group-info", "scene=member-directory", "scene=mute-sheet", "scene=create-group", "scene=voice-recording", "scene=voice-bubbles",
  "scene=draft-preview", "scene=pinned-bar", "scene=selection-bar", "scene=forward-dialog", "scene=chat-record-dialog", "scene=uploads",
];
const APP_PAGES = ["login", "chat", "contacts", "settings", "me"] as const;
// The dialogs of the "me" page: the button that opens each, and what shows once it has loaded.
const ME_DIALOGS: [string, string][] = [
  ["表情回应", ".reaction-preference-item"],
  ["管理登录设备", ".login-device-row"],
  ["修改头像", ".avatar-grid"],
];
// The sheet's families that something renders. Those whose rules no component renders (profile-bar,
// direct-, directory-, request-, friend-request-, connection-) are left out, and so are those that render only
// in a search or behind a service answer (chat-search-, mutual-groups-).
const FAMILIES = [
  "ui-", "desktop-", "update-notice", "login-", "pow-", "chat-shell", "dock-", "app-dock", "sidebar-", "account-page",
  "conversation-", "message-", "reaction-", "mention-", "composer-", "image-", "transfer-", "contact-", "group-", "settings-",
  "theme-", "avatar-", "password-lock-", "login-device", "reconnecting-", "chat-record-", "pinned-", "pin-event-", "forward-",
  "voice-", "draft-", "file-", "lan-", "contacts-", "create-group-", "auto-delete-", "user-details-", "add-contact-", "selection-bar",
  "step-slider",
];
// Rendered classes of the families that change nothing where they render, each with the reason.
// Any other class that renders without a look (a class renamed on one side only) fails its family.
const DEFAULT_VARIANT = "the default variant: the base rules are its look";
const NAME_ONLY = "a name for scripts, tests and the rules of an enclosing class, with no look of its own";
const SAME_LOOK: Record<string, string> = {
  "message-avatar-image": "`.message-avatar img` gives the picture the same look inside a message avatar",
  "message-text": "its `min-width: 0` counts only where the text is a flex item",
  "group-invitation-dialog": "its rules ring its buttons under keyboard focus only",
  "login-device-remove": "its `margin-left: auto` has no room to take: the row's text already fills it",
  "composer-scene": "the gallery's own scene",
  "voice-scene": "the gallery's own scene",
  "file-states-scene": "the gallery's own scene",
  "ui-modal-fullscreen": "its rules are for a narrow window, where the dialog fills it",
  "chat-record-entry": "its one rule pulls up an entry that continues the one before (`.is-continuation`), which the first never does",
  "voice-wave-middle": "its bars move only while the voice plays (`.voice-wave.is-playing`)",
  "voice-wave-outer": "its bars move only while the voice plays (`.voice-wave.is-playing`)",
  "voice-cancel": "its `flex: none` and muted colour are those the ghost icon button has already",
  "group-info-content": "its rules let the pane grow and scroll in a taller panel; in the scene the pane holds all it shows, and the overlay scrollbar finds it by this name",
  "create-group-content": "its rules let the pane grow and scroll in a taller dialog; in the scene the pane holds all it shows, and the overlay scrollbar finds it by this name",
  ...Object.fromEntries(
    ["ui-button-default", "ui-icon-button-rounded", "ui-textarea-default", "ui-modal-default", "ui-modal-center", "ui-modal-icon-info", "settings-avatar-picker--user"]
      .map((name) => [name, DEFAULT_VARIANT]),
  ),
  ...Object.fromEntries(
    [
      "ui-modal-desktop-content", "dock-shell", "dock-message-region", "conversation-list", "login-field", "login-recover", "composer-quote",
      "settings-row-status", "settings-theme-row", "settings-version-row", "theme-toggle", "login-devices-modal", "reaction-order-modal",
      "password-lock-modal", "password-lock-slider", "message-link-frame", "chat-record-dialog", "chat-record-avatar-letter", "forward-dialog",
      "forward-dialog-footer", "voice-player", "file-preview-dialog", "lan-panel", "contacts-panel", "auto-delete-sheet", "auto-delete-slider",
      "chat-record-file",
    ].map((name) => [name, NAME_ONLY]),
  ),
};

/**
 * In the page: for each rendered class of `families`, whether the shipped sheet names it and taking
 * it off its first element changes a computed style of that element or of what its rules reach inside.
 */
function looks_in_page({ families, shipped }: { families: string[]; shipped: string[] }): Record<string, boolean> {
  const names = new Set(shipped);
  const selectors = new Map<string, string[]>();
  const walk = (list: CSSRuleList) => {
    for (const rule of Array.from(list)) {
      if (rule instanceof CSSStyleRule) {
        for (const part of rule.selectorText.split(",")) {
          // The element part of the selector: pseudo-elements and interaction states left out.
          const element = part.replace(/::?(before|after|placeholder|selection|-webkit-[\w-]+).*$/, "").replace(/:(hover|active|focus-visible|focus-within|focus)\b/g, "").trim();
          for (const m of part.matchAll(/\.([\w-]+)/g)) selectors.set(m[1]!, [...(selectors.get(m[1]!) ?? []), element || "*"]);
        }
      }
      if (rule instanceof CSSImportRule && rule.styleSheet) walk(rule.styleSheet.cssRules);
      else if ("cssRules" in rule) walk((rule as CSSGroupingRule).cssRules);
    }
  };
  for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
  const first = new Map<string, Element>();
  for (const element of Array.from(document.querySelectorAll("*")))
    for (const name of Array.from(element.classList)) if (!first.has(name) && families.some((f) => name.startsWith(f))) first.set(name, element);
  const look = (elements: Element[]) =>
    elements
      .map((element) =>
        [null, "::before", "::after"]
          .map((pseudo) => {
            const style = getComputedStyle(element, pseudo);
            let text = "";
            for (let i = 0; i < style.length; i++) text += `${style[i]}:${style.getPropertyValue(style[i]!)};`;
            return text;
          })
          .join("|"),
      )
      .join("\n");
  const changed: Record<string, boolean> = {};
  for (const [name, element] of first) {
    // A class the shipped sheet does not name has no look of its own (the gallery's sheet aside).
    if (!names.has(name)) {
      changed[name] = false;
      continue;
    }
    const reached = new Set<Element>([element]);
    for (const selector of selectors.get(name) ?? []) {
      try {
        for (const inner of Array.from(element.querySelectorAll(selector)).slice(0, 5)) reached.add(inner);
      } catch {
        // A selector the engine cannot match from here (a state it has no name for).
      }
    }
    const elements = [...reached].slice(0, 30);
    const before = look(elements);
    element.classList.remove(name);
    // Transitions and animations started by the change run to their end at once.
    for (const each of elements) for (const animation of each.getAnimations()) animation.finish();
    const after = look(elements);
    element.classList.add(name);
    changed[name] = before !== after;
  }
  return changed;
}

let browser: Browser;
const contexts: BrowserContext[] = [];
/** Class → whether it changed the look somewhere it rendered. */
const seen = new Map<string, boolean>();

async function read_looks(page: Page): Promise<void> {
  await page.evaluate(() => document.fonts.ready);
  const looks = await page.evaluate(looks_in_page, { families: FAMILIES, shipped: shipped_classes() });
  for (const [name, changed] of Object.entries(looks)) seen.set(name, (seen.get(name) ?? false) || changed);
}

beforeAll(async () => {
  browser = await launch_browser();
  for (const query of GALLERY_SCENES) {
    const { context, page } = await open_gallery(browser, inject("galleryUrl"), { query });
    contexts.push(context);
    await read_looks(page);
    await context.close();
  }
  const { context, page } = await open_app(browser, inject("appUrl"), inject("standinUrl"));
  contexts.push(context);
  for (const which of APP_PAGES) {
    if (which === "login") {
      await page.locator(".pow-line.ready").waitFor();
    } else if (which === "chat") {
      await sign_in_through_form(page);
      await page.locator('.chat-shell[data-page="chat"] .conversation-item[data-conversation-id]').first().waitFor();
    } else {
      await page.locator(`.dock-item[data-page="${which}"]`).click();
      await page.locator(`.chat-shell[data-page="${which}"]`).waitFor();
    }
    await read_looks(page);
  }
  for (const [button, loaded] of ME_DIALOGS) {
    await page.getByRole("button", { name: button }).click();
    await page.locator(loaded).first().waitFor();
    await read_looks(page);
    await page.keyboard.press("Escape");
    await page.locator("dialog[open]").waitFor({ state: "detached" });
  }
}, 600_000);

afterAll(async () => {
  await Promise.all(contexts.map((context) => context.close().catch(() => {})));
  await browser?.close();
});

describe("class families", () => {
  it.each(FAMILIES)("%s renders, and each of its rendered classes changes the look of what it is on", (family) => {
    const rendered = [...seen].filter(([name]) => name.startsWith(family));
    expect(rendered.length, `a rendered class of ${family}`).toBeGreaterThan(0);
    expect(rendered.filter(([name, changed]) => !changed && !(name in SAME_LOOK)).map(([name]) => name)).toEqual([]);
  });
});
