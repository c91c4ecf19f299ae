// @vitest-environment jsdom
// The unreadable-key notice: only a confirmed answer sets the old key aside.
import { act } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { CREDENTIAL_STORE_UNREADABLE } from "../../service/client/session-store";
import { DEVICE_KEY_CONFIRM, DEVICE_KEY_CONFIRM_TITLE, DEVICE_KEY_RENEW_TEXT, DeviceKeyNotice } from "./DeviceKeyNotice";

const test_root = use_test_root();
beforeAll(() => {
  polyfill_dialogs();
});

function button(text: string): HTMLButtonElement {
  const found = [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}" in: ${document.body.textContent}`);
  return found;
}

async function click(text: string) {
  await act(async () => button(text).click());
}

function shown(): { dialogs: string[]; text: string } {
  const dialogs = [...document.querySelectorAll('[role="dialog"],[role="alertdialog"]')].map((d) => d.getAttribute("role") ?? "");
  return { dialogs, text: document.body.textContent ?? "" };
}

function render(onRenew: () => Promise<void>) {
  const onClose = vi.fn();
  act(() => test_root.root.render(<DeviceKeyNotice text={CREDENTIAL_STORE_UNREADABLE} onClose={onClose} onRenew={onRenew} />));
  return onClose;
}

describe("DeviceKeyNotice", () => {
  it("closing the notice, by its button or Escape, or cancelling the confirmation sets nothing aside", async () => {
    const onRenew = vi.fn(() => Promise.resolve());
    const onClose = render(onRenew);
    expect(shown().text).toContain(CREDENTIAL_STORE_UNREADABLE);
    await click("知道了");
    await act(async () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(shown().text).not.toContain(DEVICE_KEY_CONFIRM_TITLE);

    await click(DEVICE_KEY_RENEW_TEXT);
    expect(shown()).toMatchObject({ dialogs: ["alertdialog"], text: expect.stringContaining(DEVICE_KEY_CONFIRM_TITLE) });
    expect(shown().text).toContain("不会删除");
    await click("取消");
    expect(shown()).toMatchObject({ dialogs: ["dialog"], text: expect.stringContaining(CREDENTIAL_STORE_UNREADABLE) });
    expect(onRenew).not.toHaveBeenCalled();
  });

  it("confirming renews the key once, busy meanwhile; a refusal shows the shell's text and keeps the question", async () => {
    let settle: { resolve: () => void; reject: (error: unknown) => void } | null = null;
    const onRenew = vi.fn(() => new Promise<void>((resolve, reject) => (settle = { resolve, reject })));
    render(onRenew);
    await click(DEVICE_KEY_RENEW_TEXT);
    await click(DEVICE_KEY_CONFIRM);
    expect(shown().text).toContain("处理中…");
    await act(async () => button("处理中…").click());
    expect(onRenew).toHaveBeenCalledTimes(1);

    const refusal = new Error("Couldn't access platform secure storage: the keyring is locked");
    await act(async () => settle!.reject(refusal));
    expect(shown()).toMatchObject({ dialogs: ["alertdialog"], text: expect.stringContaining(refusal.message) });

    await click(DEVICE_KEY_CONFIRM);
    expect(onRenew).toHaveBeenCalledTimes(2);
    await act(async () => settle!.resolve());
    // The same notice again (the new pass met the keyring too): the notice, not the question.
    expect(shown()).toMatchObject({ dialogs: ["dialog"], text: expect.stringContaining(CREDENTIAL_STORE_UNREADABLE) });
  });
});

it("shows its user texts as written", () => {
  expect(DEVICE_KEY_CONFIRM).toBe("生成新密钥");
  expect(DEVICE_KEY_CONFIRM_TITLE).toBe("为本机生成新的设备密钥？");
  expect(DEVICE_KEY_RENEW_TEXT).toBe("生成新的设备密钥…");
});
