// @vitest-environment jsdom
// The composer's "截取屏幕": inside the shell it captures into the open conversation's draft and
// nothing is sent while it runs; outside the shell the menu has no such entry.
import { act } from "react";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import type { IntakeFile } from "./draft-intake";
import { use_test_root } from "../../testing/test-root";
import { Composer, type ComposerProps } from "./Composer";
import { DraftStore, type DraftIntakeDeps } from "./draft-store";

const view = use_test_root();
let shell: FakeShell | null = null;
afterEach(() => {
  shell?.uninstall();
  shell = null;
});
beforeAll(() => {
  globalThis.requestAnimationFrame ??= (run: FrameRequestCallback) => setTimeout(() => run(0), 0) as unknown as number;
});

const deps: DraftIntakeDeps = {
  image_preview: async () => {},
  video_preview: async () => {},
  create_url: () => "blob:preview",
  revoke_url: () => {},
  new_id: () => crypto.randomUUID(),
};

function mount(in_shell: boolean, on_send: () => void = () => {}) {
  const store = new DraftStore("u1", null, Date.now, deps);
  const props: ComposerProps = {
    conversationId: "c1", isGroup: false, imagesOnly: false, roster: [], rosterKnown: true, ownUserId: "u1",
    drafts: store, online: true, sending: false, locked: false, sendWithCtrlEnter: false, quote: null, reEditing: false,
    onSend: on_send, onCancelReEdit: () => {}, onCancelQuote: () => {}, onSendVoice: () => {}, shell: in_shell,
  };
  const render = () => act(() => view.root.render(<Composer {...props} />));
  render();
  store.subscribe(render);
  const open_menu = () => {
    act(() => view.host.querySelector<HTMLButtonElement>('[aria-label="更多消息操作"]')!.click());
    return [...document.querySelectorAll<HTMLButtonElement>(".composer-actions-menu button.message-menu-item")];
  };
  return { store, open_menu };
}
const settle = (ms: number) => act(() => new Promise((resolve) => setTimeout(resolve, ms)));

describe("the composer's screen capture", () => {
  it("captures into the draft from the menu inside the shell", async () => {
    shell = install_fake_shell();
    shell.handle("capture_screenshot", () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]));
    const { store, open_menu } = mount(true);
    await settle(20);
    const entry = open_menu().find((b) => b.textContent === "截取屏幕");
    expect(entry).toBeDefined();
    act(() => entry!.click());
    await settle(300);
    expect(shell.calls.filter((call) => call.command === "capture_screenshot")).toHaveLength(1);
    expect(store.get("c1").attachments.map((a) => (a.source as IntakeFile).name)).toEqual([expect.stringMatching(/^截图-\d{13}\.png$/)]);
  });

  it("holds the send button and the form's submit while a capture runs", async () => {
    shell = install_fake_shell();
    let finish: (bytes: Uint8Array) => void = () => {};
    shell.handle("capture_screenshot", () => new Promise<Uint8Array>((resolve) => (finish = resolve)));
    let sent = 0;
    const { store, open_menu } = mount(true, () => void (sent += 1));
    await settle(20);
    act(() => store.set_text("c1", "截图之前写的字"));
    const send = () => view.host.querySelector<HTMLButtonElement>(".composer-send")!;
    const submit = () => act(() => view.host.querySelector<HTMLFormElement>("form.composer-area")!.requestSubmit());
    expect(send().disabled).toBe(false);
    const entry = open_menu().find((b) => b.textContent === "截取屏幕")!;
    act(() => entry.click());
    await vi.waitFor(() => expect(shell!.calls.filter((call) => call.command === "capture_screenshot")).toHaveLength(1));
    expect(send().disabled).toBe(true);
    submit();
    expect(sent).toBe(0);
    await act(async () => finish(new Uint8Array([0x89, 0x50, 0x4e, 0x47])));
    await vi.waitFor(() => expect(store.get("c1").attachments).toHaveLength(1));
    await settle(0);
    expect(send().disabled).toBe(false);
    submit();
    expect(sent).toBe(1);
  });

  it("has no capture entry outside the shell", () => {
    const { open_menu } = mount(false);
    expect(open_menu().map((b) => b.textContent)).not.toContain("截取屏幕");
  });
});
