/**
 * Writes review screenshots of the kit gallery, light and dark, at 1200 × 800 and 700 × 800, of the
 * message menu and composer scenes, of file messages (a conversation, the card and frame states, the preview dialog), of selection mode (the bar, the forward dialog, a chat record's viewer), of the conversation view (a group at both widths), of read
 * receipts (a direct conversation's ticks, the readers dialog over a group) and of a friend
 * request under review, of the contacts page, the add-contact dialog and a user's details, of the LAN panel (and where it
 * cannot run), of group sharing (the share dialog, the link dialog, the invitation landing) and the notification row's two
 * guides, of the window chrome (title bar, the dock with both badges, the
 * sidebar separator mid-drag) and the signed-in layout at 700 px, of the app lock's dialog and
 * screen, of the retention sheet and its confirmation (and opened from a contact's and a group's row), of the
 * upload rows by kind, of the login page against a private stand-in, and of the shell's test pages (the overlay
 * scrollbars of a list over the dock, a row of avatars, the login devices of a signed-in account,
 * three notification cards on the pop-up's transparent root, the push reminder, the notification
 * rows with an unsaved value, the conversation list and its search, the avatar editor for users and
 * groups, the reaction order), into test-output/screenshots/.
 * Usage: npm run screenshots [-- --only <file-name prefix>]
 */
import { pbkdf2Sync } from "node:crypto";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startStandin } from "../../tools/standin/client";
import { build_app, open_app, serve_app } from "../e2e/app-harness";
import { build_gallery, bundle_init_script, launch_browser, open_gallery, serve_gallery } from "../e2e/harness";
import { serve_test_pages } from "../testing/serve";

const out_dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../test-output/screenshots");

type Scene = {
  file: string;
  width: number;
  theme: "light" | "dark";
  open?: string;
  scrolled?: boolean;
  /** A scene of the gallery other than the kit page, and the element that shows it is ready. */
  scene?: string;
  ready?: string;
  /** Local-storage entries the scene starts with. */
  storage?: Record<string, string>;
  /** A scroller to show from its end, as a message list opens at its newest rows. */
  toEnd?: string;
  /** A button (by its text) pressed once the scene is ready, and the element that shows its result. */
  press?: { button: string; then: string };
  /** Text typed into a field (by its selector) once the scene is ready, and the element that shows its result. */
  fill?: { field: string; text: string; then: string };
  /** Elements (by selector) clicked in turn before the shot. */
  click?: string[];
};

// An enabled app lock with a 6-digit PIN, as the lock screen's scene reads it.
const LOCK_SALT = "abcdefabcdefabcdefabcdefabcdef12";
const lock_record = JSON.stringify({
  enabled: true,
  minutes: 3,
  salt: LOCK_SALT,
  hash: pbkdf2Sync("135790", LOCK_SALT, 210_000, 32, "sha256").toString("hex"),
  digits: 6,
  shortcutEnabled: false,
  shortcut: { ctrl: true, alt: true, meta: false, shift: false, key: "l" },
});

const SCENES: readonly Scene[] = [
  { file: "gallery-light.png", width: 1200, theme: "light" },
  { file: "gallery-dark.png", width: 1200, theme: "dark" },
  { file: "gallery-light-700.png", width: 700, theme: "light", open: "confirm" },
  { file: "gallery-dark-700.png", width: 700, theme: "dark", open: "basic" },
  { file: "gallery-dark-dialog.png", width: 1200, theme: "dark", open: "nested" },
  { file: "gallery-light-lower.png", width: 1200, theme: "light", scrolled: true },
  ...(["light", "dark"] as const).map((theme) => ({
    file: `message-menu-${theme}.png`,
    width: 1200,
    theme,
    scene: "message-menu",
    ready: ".message-menu-expiry[data-expiry-state=expires]",
  })),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `reactions-${theme}.png`,
    width: 1200,
    theme,
    scene: "reactions",
    ready: ".message-menu [data-menu-strip] .reaction-strip",
  })),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `pinned-bar-${theme}.png`,
    width: 1200,
    theme,
    scene: "pinned-bar",
    ready: ".pinned-message-thumbnail img",
  })),
  // Selection mode: three messages chosen with the bar, the forward dialog over it, a chat record's viewer.
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `selection-bar-${theme}.png`, width: 1200, theme, scene: "selection-bar", ready: ".selection-bar" },
    {
      file: `forward-dialog-${theme}.png`,
      width: 1200,
      theme,
      scene: "forward-dialog",
      ready: "dialog[open].forward-dialog .forward-recent-list .forward-recipient[aria-pressed=true]",
    },
    { file: `chat-record-dialog-${theme}.png`, width: 1200, theme, scene: "chat-record-dialog", ready: "dialog[open].chat-record-dialog [data-message-file]" },
  ]),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `composer-${theme}.png`,
    width: 1200,
    theme,
    scene: "composer",
    ready: ".mention-picker[data-side=above]",
  })),
  // Voice messages and images: the recorder's panel, bubbles in each state, the image viewer, a
  // text file's preview and the composer's actions menu.
  ...(["light", "dark"] as const).flatMap((theme): Scene[] => [
    { file: `voice-recording-${theme}.png`, width: 1200, theme, scene: "voice-recording", ready: ".voice-composer[data-phase=recording] .voice-levels" },
    { file: `voice-bubbles-${theme}.png`, width: 1200, theme, scene: "voice-bubbles", ready: ".voice-bubble-uploading[data-state=error]" },
    { file: `image-viewer-${theme}.png`, width: 1200, theme, scene: "image-viewer", ready: ".image-viewer-image[style*=visible]" },
    { file: `draft-preview-${theme}.png`, width: 1200, theme, scene: "draft-preview", ready: "dialog[open] .draft-preview-text" },
    { file: `composer-actions-menu-${theme}.png`, width: 1200, theme, scene: "composer-actions-menu", ready: ".composer-actions-button", press: { button: "更多消息操作", then: ".composer-actions-menu" } },
  ]),
  // The retention sheet loaded at "1天", and its save confirmation.
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `retention-dialog-${theme}.png`, width: 1200, theme, scene: "retention", ready: ".auto-delete-setting[data-loaded]" },
    {
      file: `retention-confirm-${theme}.png`,
      width: 1200,
      theme,
      scene: "retention",
      ready: ".auto-delete-setting[data-loaded]",
      press: { button: "确定", then: "dialog[open].ui-confirm" },
    },
  ]),
  // The same sheet opened from its rows: a contact's details and a group's information.
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `retention-contact-${theme}.png`, width: 1200, theme, scene: "user-details", ready: ".user-details-row:has(.user-details-row-value)", press: { button: "自动删除记录", then: "dialog[open].auto-delete-sheet .auto-delete-setting[data-loaded]" } },
    { file: `retention-group-${theme}.png`, width: 1200, theme, scene: "group-info", ready: ".group-info-name", press: { button: "自动删除记录", then: "dialog[open].auto-delete-sheet .auto-delete-setting[data-loaded]" } },
  ]),
  // Uploads without an accepted message, one row per kind: voice, a local picture, a document.
  ...(["light", "dark"] as const).map((theme) => ({
    file: `upload-rows-${theme}.png`,
    width: 1200,
    theme,
    scene: "uploads",
    ready: ".message-row.is-upload .message-attachment-preview[src^='blob:']",
  })),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `app-lock-dialog-${theme}.png`,
    width: 1200,
    theme,
    scene: "lock-dialog",
    ready: "dialog[open].password-lock-modal",
  })),
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `device-key-notice-${theme}.png`, width: 1200, theme, scene: "device-key", ready: "dialog[open].ui-confirm" },
    {
      file: `device-key-confirm-${theme}.png`,
      width: 1200,
      theme,
      scene: "device-key",
      ready: "dialog[open].ui-confirm",
      press: { button: "生成新的设备密钥…", then: "dialog[open][role=alertdialog]" },
    },
  ]),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `lock-screen-${theme}.png`,
    width: 1200,
    theme,
    scene: "lock-screen&unread=3",
    ready: ".password-lock-screen",
    storage: { "quorvin:password-lock:gallery-user": lock_record },
  })),
  // The account dialogs over the scene's scripted service, the login name's once its record came.
  ...([
    ["login-name", "login-name", "dialog[open].login-name-modal input:enabled"],
    ["password", "password", "dialog[open].password-change-modal"],
    ["security-question", "security", "dialog[open].security-question-modal"],
  ] as const).flatMap(([name, dialog, ready]) =>
    (["light", "dark"] as const).map((theme) => ({ file: `${name}-dialog-${theme}.png`, width: 1200, theme, scene: `account&dialog=${dialog}`, ready })),
  ),
  ...(["light", "dark"] as const).flatMap((theme) =>
    [1200, 700].map((width) => ({
      file: width === 700 ? `conversation-${theme}-700.png` : `conversation-${theme}.png`,
      width,
      theme,
      scene: "conversation",
      ready: ".message-row.is-upload",
      toEnd: ".message-list",
    })),
  ),
  ...(["light", "dark"] as const).flatMap((theme) => [
    ...[1200, 700].map((width) => ({
      file: width === 700 ? `file-messages-${theme}-700.png` : `file-messages-${theme}.png`,
      width,
      theme,
      scene: "file-messages",
      ready: '.file-frame.is-loaded[data-message-file="fb"]',
      toEnd: ".message-list",
    })),
    { file: `file-states-${theme}.png`, width: 1200, theme, scene: "file-states", ready: ".file-card[data-expired]" },
    { file: `file-preview-${theme}.png`, width: 1200, theme, scene: "file-preview", ready: "dialog[open].file-preview-dialog .image-viewer-image" },
  ]),
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `receipts-direct-${theme}.png`, width: 1200, theme, scene: "receipts-direct", ready: "[data-message-id=c2-m6] .message-read-tick[data-read=unread]", toEnd: ".message-list" },
    { file: `readers-dialog-${theme}.png`, width: 1200, theme, scene: "readers-dialog", ready: "dialog[open].message-readers-dialog" },
  ]),
  ...(["light", "dark"] as const).map((theme) => ({
    file: `friend-request-${theme}.png`,
    width: 1200,
    theme,
    scene: "friend-request",
    ready: ".conversation-request",
  })),
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `contacts-page-${theme}.png`, width: 1200, theme, scene: "contacts-page", ready: ".contacts-contact[data-selected=true]" },
    {
      file: `add-contact-${theme}.png`,
      width: 1200,
      theme,
      scene: "add-contact",
      ready: "dialog[open].add-contact-dialog",
      fill: { field: "input[name=accountNumber]", text: "20006", then: ".add-contact-card" },
    },
    { file: `user-details-${theme}.png`, width: 1200, theme, scene: "user-details", ready: "dialog[open].user-details-dialog .user-details-remark" },
  ]),
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `lan-panel-${theme}.png`, width: 1200, theme, scene: "lan-panel", ready: ".lan-panel .lan-transfer[data-status=已完成]" },
    { file: `lan-panel-unsupported-${theme}.png`, width: 1200, theme, scene: "lan-panel-unsupported", ready: ".lan-panel .ui-notice" },
  ]),
  ...(["light", "dark"] as const).flatMap((theme) => [
    { file: `group-info-${theme}.png`, width: 1200, theme, scene: "group-info", ready: "dialog[open].group-info-dialog .group-info-pending-row" },
    {
      file: `member-directory-${theme}.png`,
      width: 1200,
      theme,
      scene: "member-directory",
      ready: "dialog[open].group-info-dialog .group-info-pending-row",
      press: { button: "查看群通讯录", then: ".group-directory-row[data-member=u3]" },
    },
    {
      file: `group-add-${theme}.png`,
      width: 1200,
      theme,
      scene: "group-info",
      ready: "dialog[open].group-info-dialog .group-info-pending-row",
      press: { button: "邀请", then: "dialog[open].group-add-sheet .group-add-list .ui-selection-option:nth-child(2)" },
      click: [".group-add-list .ui-selection-option:nth-child(1)", ".group-add-list .ui-selection-option:nth-child(2)"],
    },
    { file: `mute-sheet-${theme}.png`, width: 1200, theme, scene: "mute-sheet", ready: "dialog[open].group-mute-sheet" },
    {
      file: `create-group-${theme}.png`,
      width: 1200,
      theme,
      scene: "create-group",
      ready: "dialog[open].create-group-dialog .create-group-contact-list .ui-selection-option:nth-child(3)",
      fill: { field: ".create-group-identity input", text: "周末一起玩", then: ".create-group-summary" },
      click: [".create-group-contact-list .ui-selection-option:nth-child(1)", ".create-group-contact-list .ui-selection-option:nth-child(3)"],
    },
    { file: `share-dialog-${theme}.png`, width: 1200, theme, scene: "share-dialog", ready: "dialog[open].group-share-dialog .forward-recipient-list" },
    { file: `link-dialog-${theme}.png`, width: 1200, theme, scene: "link-dialog", ready: "dialog[open].group-link-dialog .group-link-input" },
    { file: `invitation-dialog-${theme}.png`, width: 1200, theme, scene: "invitation-dialog", ready: "dialog[open].group-invitation-dialog .group-invitation-name" },
    { file: `ios-install-guide-${theme}.png`, width: 700, theme, scene: "ios-install-guide", ready: "dialog[open].install-guide-dialog" },
    { file: `background-guide-${theme}.png`, width: 700, theme, scene: "background-guide", ready: ".install-guide-blocked", press: { button: "新消息通知帮助", then: "dialog[open].install-guide-dialog" } },
  ]),
];

/** `--only <prefix>`: only the gallery scenes whose file name starts with it, for reviewing one screen. */
const only_at = process.argv.indexOf("--only");
const only = only_at >= 0 ? process.argv[only_at + 1] : undefined;

mkdirSync(out_dir, { recursive: true });
await build_gallery();
const server = await serve_gallery({ policy: true });
const browser = await launch_browser();
try {
  for (const scene of SCENES.filter((s) => only === undefined || s.file.startsWith(only))) {
    const { page, context, violations } = await open_gallery(browser, server.url, {
      viewport: { width: scene.width, height: 800 },
      reducedMotion: "reduce",
      storage: { "quorvin-theme": scene.theme, ...scene.storage },
      query: scene.open ? `open=${scene.open}` : scene.scene ? `scene=${scene.scene}` : undefined,
    });
    await page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    if (scene.open) await page.locator("dialog[open]").last().waitFor();
    if (scene.ready) await page.locator(scene.ready).waitFor();
    if (scene.scrolled) await page.getByTestId("gallery").evaluate((element) => element.scrollTo(0, element.scrollHeight));
    if (scene.toEnd) await page.locator(scene.toEnd).evaluate((element) => element.scrollTo(0, element.scrollHeight));
    if (scene.fill) {
      await page.locator(scene.fill.field).fill(scene.fill.text);
      await page.locator(scene.fill.then).waitFor();
    }
    if (scene.press) {
      await page.getByRole("button", { name: scene.press.button, exact: true }).click();
      await page.locator(scene.press.then).waitFor();
    }
    for (const selector of scene.click ?? []) await page.locator(selector).click();
    await page.screenshot({ path: path.join(out_dir, scene.file) });
    const seen = await violations();
    if (seen.length > 0) throw new Error(`${scene.file}: policy violations: ${seen.join(", ")}`);
    await context.close();
    console.log(`wrote ${path.join(out_dir, scene.file)}`);
  }
  if (only === undefined) await later_shots();
} finally {
  await browser.close();
  await server.close();
}

/** The layout shots, the login screen and the shell's test pages. */
async function later_shots(): Promise<void> {
  for (const theme of ["light", "dark"] as const) {
    for (const width of [1200, 700]) {
      const { page, context, violations } = await open_gallery(browser, server.url, {
        viewport: { width, height: 800 },
        reducedMotion: "reduce",
        storage: { "quorvin-theme": theme },
        query: width === 700 ? "scene=layout&selected=" : "scene=layout",
      });
      await page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const file = path.join(out_dir, width === 700 ? `layout-${theme}-700.png` : `chrome-${theme}.png`);
      if (width === 1200) {
        // The separator mid-drag: its accent line and a wider list.
        const handle = await page.locator(".sidebar-resizer").boundingBox();
        if (!handle) throw new Error("no separator");
        await page.mouse.move(handle.x + 5, handle.y + 300);
        await page.mouse.down();
        await page.mouse.move(handle.x + 75, handle.y + 300, { steps: 4 });
      }
      await page.screenshot({ path: file });
      if (width === 1200) await page.mouse.up();
      const seen = await violations();
      if (seen.length > 0) throw new Error(`${file}: policy violations: ${seen.join(", ")}`);
      await context.close();
      console.log(`wrote ${file}`);
    }
  }
  await build_app();
  const app = await serve_app({ policy: true });
  const standin = await startStandin({ powDifficulty: 8 });
  try {
    for (const theme of ["light", "dark"] as const) {
      const { page, context, violations } = await open_app(browser, app.url, standin.url, {
        reducedMotion: "reduce",
        storage: { "quorvin-theme": theme },
      });
      await page.locator(".pow-line.ready").waitFor();
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      const file = path.join(out_dir, `login-${theme}.png`);
      await page.screenshot({ path: file });
      const seen = await violations();
      if (seen.length > 0) throw new Error(`${file}: policy violations: ${seen.join(", ")}`);
      await context.close();
      console.log(`wrote ${file}`);
    }
    await shell_test_pages(standin);
  } finally {
    await standin.stop();
    await app.close();
  }
}

/** The shell's test pages: scrollbars, avatars, login devices, the notification pop-up, reminder and rows. */
async function shell_test_pages(standin: Awaited<ReturnType<typeof startStandin>>): Promise<void> {
  const assets = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../assets");
  await standin.control.putAvatar(2 ** 30 + 1_033, readFileSync(path.join(assets, "user-avatars/12.jpg")));
  await standin.control.putAvatar(2 ** 30 + 40, Buffer.from("not a picture"));
  const pages = await serve_test_pages(["scrollbars", "avatars", "shell/devices/test-pages/login-devices", "notification-popup", "notification-settings", "conversation-list", "shell/profile/test-pages/avatar-editor", "shell/profile/test-pages/reaction-order"]);
  const here = path.dirname(fileURLToPath(import.meta.url));
  const [popup_shell, settings_shell] = await Promise.all(
    ["notification-popup", "notification-settings"].map((name) => bundle_init_script(path.join(here, `../testing/pages/${name}/fake-shell-init.ts`))),
  );
  const shot = async (page: import("playwright-core").Page, file: string, transparent = false) => {
    await page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    // A test page's own buttons that drive the scene stay out of the shot.
    await page.locator("[data-scene-controls]").evaluateAll((elements) => elements.forEach((element) => ((element as HTMLElement).hidden = true)));
    await page.screenshot({ path: path.join(out_dir, file), omitBackground: transparent });
    console.log(`wrote ${path.join(out_dir, file)}`);
  };
  try {
    for (const theme of ["light", "dark"] as const) {
      const list = await pages.open("scrollbars", { fixture: "dock", theme }, { viewport: { width: 360, height: 640 }, reducedMotion: "reduce" });
      await list.page.locator("#list").evaluate((element) => (element.scrollTop = 900));
      await list.page.mouse.move(180, 300);
      await list.page.waitForFunction(() => getComputedStyle(document.querySelector(".ui-scrollbar-overlay[data-scrollbar-for=list]")!).opacity === "1");
      await list.page.screenshot({ path: path.join(out_dir, `scrollbars-${theme}.png`) });
      await list.context.close();
      console.log(`wrote ${path.join(out_dir, `scrollbars-${theme}.png`)}`);

      const row = await pages.open("avatars", { service: standin.url, theme }, { viewport: { width: 760, height: 330 }, reducedMotion: "reduce" });
      await row.page.waitForFunction(() => document.querySelectorAll("img[src^='data:']").length >= 3);
      await row.page.waitForFunction(() => Array.from(document.images).every((image) => image.complete));
      await row.page.evaluate(() => document.fonts.ready.then(() => undefined));
      await row.page.screenshot({ path: path.join(out_dir, `avatars-${theme}.png`) });
      await row.context.close();
      console.log(`wrote ${path.join(out_dir, `avatars-${theme}.png`)}`);

      // The current session, an unnamed one expiring in 90 minutes, and two more.
      const account = theme === "light" ? "20901" : "20902";
      await standin.control.seed({ users: [{ accountNumber: account, displayName: "截图用户", password: "screenshot-pass" }] });
      const devices = await pages.open("shell/devices/test-pages/login-devices", { service: standin.url, account, password: "screenshot-pass", theme }, { viewport: { width: 900, height: 700 }, reducedMotion: "reduce" });
      const expires = new Date(Date.now() + 90 * 60_000).toISOString();
      await standin.control.addSession({ accountNumber: account, deviceName: "", platform: "LINUX", createdAt: "2026-01-02T03:04:05Z", expiresAt: expires });
      await standin.control.addSession({ accountNumber: account, deviceName: "办公室电脑", platform: "WINDOWS" });
      await standin.control.addSession({ accountNumber: account, deviceName: "家里的 Mac", platform: "MACOS" });
      await devices.page.getByRole("button", { name: "管理登录设备" }).click();
      await devices.page.locator(".login-device-row").nth(3).waitFor();
      await shot(devices.page, `login-devices-${theme}.png`);
      await devices.context.close();

      const popup = await pages.open("notification-popup", { "quorvin-notifications": "", items: "3", theme }, { viewport: { width: 380, height: 376 }, reducedMotion: "reduce" }, (context) =>
        context.addInitScript({ content: popup_shell }),
      );
      await popup.page.locator(".desktop-message-notification").nth(2).waitFor();
      await shot(popup.page, `notification-popup-${theme}.png`, true);
      await popup.context.close();

      const reminder = await pages.open("notification-settings", { theme }, { viewport: { width: 900, height: 600 }, reducedMotion: "reduce" }, async (context) => {
        await context.addInitScript(() => localStorage.setItem("quorvin-desktop-message-push:settings-user", "false"));
        await context.addInitScript({ content: settings_shell });
      });
      await reminder.page.evaluate(() => (window as unknown as { __remind: () => void }).__remind());
      await reminder.page.locator("dialog[open]").filter({ hasText: "开启新消息推送？" }).waitFor();
      await shot(reminder.page, `push-reminder-${theme}.png`);
      await reminder.context.close();

      // The conversation list: a pinned group, a muted conversation, unread badges, the file
      // assistant; then searching it, with hits in two conversations and a name match.
      const list_account = theme === "light" ? "20911" : "20912";
      await seed_conversation_list(standin, list_account);
      for (const [file, q] of [
        [`conversation-list-${theme}.png`, ""],
        [`conversation-search-${theme}.png`, "周末"],
      ] as const) {
        const shown = await pages.open("conversation-list", { service: standin.url, account: list_account, password: "screenshot-pass", theme, lock: "1", ...(q ? { q } : {}) }, { viewport: { width: 1200, height: 800 }, reducedMotion: "reduce", locale: "zh-CN" });
        if (q) await shown.page.locator(".conversation-status").filter({ hasText: "个结果" }).waitFor();
        else await shown.page.locator(".conversation-item").nth(4).waitFor();
        await shot(shown.page, file);
        await shown.context.close();
      }

      // The avatar editor with a picked picture, zoomed and moved: the circle for users, the
      // rounded square for groups; the reaction order dialog.
      for (const kind of ["user", "group"] as const) {
        const editor = await pages.open("shell/profile/test-pages/avatar-editor", { kind, avatar: "3", theme }, { viewport: { width: 900, height: 860 }, reducedMotion: "reduce" });
        await editor.page.evaluate(() =>
          (window as unknown as { __pick: (spec: object) => Promise<void> }).__pick({ width: 1200, height: 800, fill: "rgb(96 150 210)", right: "rgb(240 180 90)", band: true }),
        );
        await editor.page.locator("canvas.settings-avatar-crop").waitFor();
        await editor.page.locator(".settings-avatar-zoom").fill("1.5");
        await editor.page.locator("canvas.settings-avatar-crop").press("ArrowLeft");
        await shot(editor.page, `avatar-editor-${kind}-${theme}.png`);
        await editor.context.close();
      }
      const reactions = await pages.open("shell/profile/test-pages/reaction-order", { theme }, { viewport: { width: 900, height: 800 }, reducedMotion: "reduce" });
      await reactions.page.locator(".reaction-order-handle").first().waitFor();
      await shot(reactions.page, `reaction-order-${theme}.png`);
      await reactions.context.close();

      // Hiding the content whose save fails: the unsaved row with its retry.
      const rows = await pages.open("notification-settings", { theme, "fail-writes": "quorvin-hide-notification-content:" }, { viewport: { width: 568, height: 330 }, reducedMotion: "reduce" }, (context) =>
        context.addInitScript({ content: settings_shell }),
      );
      await rows.page.getByRole("switch", { name: "隐藏通知内容" }).click();
      await rows.page.locator(".settings-unsaved-row").waitFor();
      await shot(rows.page, `notification-rows-${theme}.png`);
      await rows.context.close();
    }
  } finally {
    await pages.close();
  }
}

/** An account with five conversations for the list scenes; the other users are online-less peers. */
async function seed_conversation_list(standin: Awaited<ReturnType<typeof startStandin>>, account: string): Promise<void> {
  const peer = (n: number) => String(Number(account) * 10 + n);
  await standin.control.seed({
    users: [
      { accountNumber: account, displayName: "截图用户", password: "screenshot-pass" },
      { accountNumber: peer(1), displayName: "王小明", password: "screenshot-peer-1", avatarId: 5 },
      { accountNumber: peer(2), displayName: "李华", password: "screenshot-peer-2", avatarId: 8 },
      { accountNumber: peer(3), displayName: "陈静", password: "screenshot-peer-3", avatarId: 11 },
    ],
    contacts: [
      [account, peer(1)],
      [account, peer(2)],
      [account, peer(3)],
    ],
    conversations: [
      { kind: "direct", members: [account, peer(3)], messages: [{ from: peer(3), text: "文件我发你邮箱了" }] },
      { kind: "direct", members: [{ account, notificationMuted: true }, peer(2)], messages: [{ from: peer(2), text: "周末一起去爬山吗？" }, { from: account, text: "好啊，周末见" }] },
      {
        kind: "group",
        name: "周末羽毛球",
        members: [{ account, role: "OWNER", pinnedAt: "2026-01-01T00:00:00.000Z" }, peer(1), peer(2), peer(3)],
        messages: [
          { from: peer(1), text: "这周末场地订好了" },
          { from: peer(2), text: "我带球拍" },
          ...Array.from({ length: 12 }, (_, i) => ({ from: peer(3), text: `收到 ${i + 1}` })),
        ],
      },
      { kind: "direct", members: [account, peer(1)], messages: Array.from({ length: 120 }, (_, i) => ({ from: peer(1), text: i === 119 ? "明天上午十点开会，别忘了带周报" : `消息 ${i + 1}` })) },
    ],
  });
}
