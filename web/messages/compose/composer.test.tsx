// @vitest-environment jsdom
// The composer and its notice in jsdom: notice timing, the send button's rules, keys and the
// submit refusals, the shell paste through the fake clipboard.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { Composer, IMAGES_ONLY_SEND_NOTICE, type ComposerProps } from "./Composer";
import { ComposerNotice, NOTICE_FADE_MS, NOTICE_SHOW_MS } from "./ComposerNotice";
import { install_handle_table, type HandleTable } from "../../files/intake/test-handles";
import { attachment_previews } from "../../files/intake/previews";
import { format_file_size } from "../../files/file-size";
import { DraftStore, type DraftIntakeDeps } from "./draft-store";
import type { IntakeFile } from "./draft-intake";

const view = use_test_root();
afterEach(() => vi.useRealTimers());

describe("ComposerNotice", () => {
  it("fades in on the next frame, dismisses after 5 s, and keeps its text 180 ms while fading out", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"] });
    const dismissed: number[] = [];
    const render = (notice: string, version: number) =>
      act(() => view.root.render(<ComposerNotice notice={notice} kind="error" version={version} onDismiss={(v) => dismissed.push(v)} />));
    render("消息发送失败，请重试", 1);
    const box = () => view.host.querySelector(".composer-notice");
    expect(box()?.getAttribute("data-visible")).toBe("false");
    act(() => void vi.advanceTimersToNextFrame());
    expect(box()?.getAttribute("data-visible")).toBe("true");
    expect(box()?.getAttribute("role")).toBe("alert");
    // A newer notice restarts the 5 s.
    act(() => void vi.advanceTimersByTime(3_000));
    render("另一条提示", 2);
    act(() => void vi.advanceTimersByTime(NOTICE_SHOW_MS - 1));
    expect(dismissed).toEqual([]);
    act(() => void vi.advanceTimersByTime(1));
    expect(dismissed).toEqual([2]);
    render("", 2);
    expect(box()?.textContent).toContain("另一条提示");
    expect(box()?.getAttribute("data-visible")).toBe("false");
    act(() => void vi.advanceTimersByTime(NOTICE_FADE_MS));
    expect(box()).toBeNull();
  });

  it("closes with its button, for the version it shows", () => {
    const dismissed: number[] = [];
    act(() => view.root.render(<ComposerNotice notice="提示" kind="info" version={7} onDismiss={(v) => dismissed.push(v)} />));
    act(() => (view.host.querySelector('[aria-label="关闭提示"]') as HTMLButtonElement).click());
    expect(dismissed).toEqual([7]);
    act(() => view.root.render(<ComposerNotice notice="提示" kind="info" version={7} onDismiss={() => {}} hidden />));
    expect(view.host.querySelector(".composer-notice")).toBeNull();
  });
});

function composer(over: Partial<ComposerProps> & { store?: DraftStore } = {}) {
  const store = over.store ?? new DraftStore("u1", null);
  const onSend = vi.fn();
  const props: ComposerProps = {
    conversationId: "c1",
    isGroup: false,
    imagesOnly: false,
    roster: [],
    rosterKnown: true,
    ownUserId: "u1",
    drafts: store,
    online: true,
    sending: false,
    locked: false,
    sendWithCtrlEnter: false,
    quote: null,
    reEditing: false,
    onSend,
    onCancelReEdit: vi.fn(),
    onCancelQuote: vi.fn(),
    shell: false,
    ...over,
  };
  const render = (next: Partial<ComposerProps> = {}) => act(() => view.root.render(<Composer {...props} {...next} />));
  render();
  store.subscribe(() => render());
  const field = () => view.host.querySelector("textarea[data-conversation]") as HTMLTextAreaElement;
  const button = () => view.host.querySelector(".composer-send") as HTMLButtonElement;
  const key = (k: string, init: KeyboardEventInit = {}) => {
    const event = new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init });
    act(() => void field().dispatchEvent(event));
    return event;
  };
  return { store, props, render, field, button, key, onSend };
}

describe("Composer", () => {
  it("labels the field and the button, and disables sending by its rules", () => {
    const c = composer();
    expect(c.field().placeholder).toBe("输入消息...");
    expect(c.field().maxLength).toBe(16_384);
    expect(view.host.querySelector('[aria-label="消息输入区"]')).not.toBeNull();
    expect(c.button().getAttribute("aria-label")).toBe("发送消息");
    expect(c.button().title).toBe("发送消息（Enter，Shift + Enter 换行）");
    expect(c.button().disabled).toBe(true);
    act(() => c.store.set_text("c1", "  你好 "));
    expect(c.button().disabled).toBe(false);
    c.render({ online: false });
    expect(c.button().disabled).toBe(true);
    c.render({ sending: true });
    expect(c.button().disabled).toBe(true);
    c.render({ sendWithCtrlEnter: true });
    expect(c.button().title).toBe("发送消息（Ctrl + Enter）");
    act(() => c.store.set_text("c1", "   "));
    c.render();
    expect(c.button().disabled).toBe(true);
  });

  it("sends on Enter, not on Shift+Enter or during a composition; Ctrl+Enter in its mode", () => {
    const c = composer();
    act(() => c.store.set_text("c1", "你好"));
    expect(c.key("Enter", { shiftKey: true }).defaultPrevented).toBe(false);
    c.key("Enter", { isComposing: true });
    c.key("Enter", { keyCode: 229 });
    expect(c.onSend).not.toHaveBeenCalled();
    expect(c.key("Enter").defaultPrevented).toBe(true);
    expect(c.onSend).toHaveBeenCalledTimes(1);
    c.render({ sendWithCtrlEnter: true });
    c.key("Enter");
    expect(c.onSend).toHaveBeenCalledTimes(1);
    c.key("Enter", { ctrlKey: true });
    expect(c.onSend).toHaveBeenCalledTimes(2);
  });

  it("ends a re-edit with Escape unless locked, and shows the bars", () => {
    const c = composer({ reEditing: true, quote: { messageId: "m1", seq: "3", senderUserId: "u2", senderName: "李四", kind: "text", summary: "原文", recalled: false } });
    expect(view.host.textContent).toContain("重新编辑");
    expect(view.host.textContent).toContain("修改后将作为新消息发送");
    expect(view.host.querySelector('[aria-label="取消编辑"]')?.getAttribute("title")).toBe("取消编辑（Esc）");
    expect(view.host.querySelector('[aria-label="正在引用的消息"]')?.textContent).toContain("引用 李四原文");
    c.key("Escape");
    expect(c.props.onCancelReEdit).toHaveBeenCalledTimes(1);
    c.render({ locked: true });
    c.key("Escape");
    expect(c.props.onCancelReEdit).toHaveBeenCalledTimes(1);
    expect(c.field().readOnly).toBe(true);
    c.render({ quote: { messageId: "m1", seq: "3", senderUserId: "u2", senderName: "李四", kind: "text", summary: "原文", recalled: true } });
    expect(view.host.textContent).toContain("原消息已撤回，请取消引用后发送");
  });

  it("refuses a non-media attachment in an image-only group with its notice", () => {
    const store = new DraftStore("u1", null);
    // A draft with one attachment, as attachment intake will put it there.
    (store as unknown as { drafts: Map<string, unknown> }).drafts.set("c1", { ...store.get("c1"), attachments: [{ id: "a1", source: { name: "a.pdf", type: "application/pdf" } }] });
    const c = composer({ store, imagesOnly: true });
    act(() => c.store.set_text("c1", "看看"));
    c.key("Enter");
    expect(c.onSend).not.toHaveBeenCalled();
    expect(store.get("c1").notice).toBe(IMAGES_ONLY_SEND_NOTICE);
  });

  it("takes Ctrl+V over in the shell: the clipboard's text at the selection, cut at the limit before a split pair", async () => {
    const text = vi.fn(async () => "x".repeat(16_380) + "😀😀😀");
    const c = composer({ shell: true, clipboard: { files: async () => [] as IntakeFile[], image: async () => null, text } });
    act(() => c.store.set_text("c1", "ab"));
    c.field().setSelectionRange(1, 1);
    expect(c.key("v", { ctrlKey: true }).defaultPrevented).toBe(true);
    await act(async () => {});
    const value = c.store.get("c1").text;
    expect(value.length).toBeLessThanOrEqual(16_384);
    expect(value.startsWith("a" + "x".repeat(16_380))).toBe(true);
    expect(/[\ud800-\udbff]$/.test(value)).toBe(false);
    expect(c.field().selectionStart).toBe(value.length);
    // Alt held: left to the page.
    expect(c.key("v", { ctrlKey: true, altKey: true }).defaultPrevented).toBe(false);
  });

  describe("files, now that the store takes them", () => {
    let t: HandleTable;
    beforeEach(() => (t = install_handle_table()));
    afterEach(() => t.shell.uninstall());
    const deps: DraftIntakeDeps = {
      image_preview: async (source, blob) => void attachment_previews.set(source, { blob, imageWidth: 1, imageHeight: 1, imagePreview: "" }),
      video_preview: async () => {},
      create_url: () => "blob:preview",
      revoke_url: () => {},
      new_id: () => crypto.randomUUID(),
    };
    const names = (store: DraftStore) => store.get("c1").attachments.map((a) => (a.source as IntakeFile).name);
    const chips = () => [...view.host.querySelectorAll(".composer-attachment-preview")].map((b) => b.getAttribute("aria-label"));

    it("pastes in the shell in order: clipboard files, then the image as 截图.png, then text", async () => {
      const clip = { files: [] as IntakeFile[], image: null as IntakeFile | null, text: "文字" };
      const c = composer({ store: new DraftStore("u1", null, Date.now, deps), shell: true, clipboard: { files: async () => clip.files, image: async () => clip.image, text: async () => clip.text } });
      const paste = async () => {
        c.key("v", { ctrlKey: true });
        await act(async () => void (await new Promise((r) => setTimeout(r, 20))));
      };
      clip.files = [t.source("报告.pdf", new Uint8Array(10))];
      clip.image = new File([new Uint8Array(5)], "截图.png", { type: "image/png" });
      await paste();
      expect(names(c.store)).toEqual(["报告.pdf"]);
      clip.files = [];
      await paste();
      expect(names(c.store)).toEqual(["报告.pdf", "截图.png"]);
      expect(chips()).toEqual(["预览报告.pdf", "预览截图.png"]);
      expect([...view.host.querySelectorAll(".composer-attachment-size")].map((e) => e.textContent)).toEqual([format_file_size(10), format_file_size(5)]);
      expect(view.host.querySelector(".composer-attachment-preview img")?.getAttribute("src")).toBe("blob:preview");
      clip.image = null;
      await paste();
      expect(c.store.get("c1").text).toBe("文字");
      // The same picture again is the duplicate.
      clip.image = new File([new Uint8Array(5)], "截图.png", { type: "image/png" });
      await paste();
      expect(names(c.store)).toEqual(["报告.pdf", "截图.png"]);
      expect(c.store.get("c1").notice).toBe("已添加该文件：截图.png");
      act(() => (view.host.querySelector('[aria-label="移除报告.pdf"]') as HTMLButtonElement).click());
      expect(names(c.store)).toEqual(["截图.png"]);
      await vi.waitFor(() => expect(t.released).toEqual(["1"]));
    });

    it("adds what a browser drop carries, and in the shell what the window's drop registered", async () => {
      const c = composer({ store: new DraftStore("u1", null, Date.now, deps) });
      const form = view.host.querySelector("form")!;
      const drop = new Event("drop", { bubbles: true, cancelable: true });
      Object.defineProperty(drop, "dataTransfer", { value: { files: [new File([new Uint8Array(3)], "a.txt", { type: "text/plain" })] } });
      await act(async () => void form.dispatchEvent(drop));
      await vi.waitFor(() => expect(names(c.store)).toEqual(["a.txt"]));
      expect(drop.defaultPrevented).toBe(true);

      t.shell.handle("dropped_files", ({ args }) =>
        (args as { paths: string[] }).paths.map((path, i) =>
          path.endsWith("/") ? { handle: "", name: "文件夹", size: 0, modified: 0, error: "暂不支持发送文件夹，请先压缩为文件" } : { handle: String(10 + i), name: path.split("/").pop(), size: 4, modified: 0, error: null },
        ),
      );
      const shell = composer({ store: new DraftStore("u1", null, Date.now, deps), shell: true });
      await vi.waitFor(() => expect(t.shell.listening("drag-drop")).toBe(1));
      await act(async () => t.shell.emit("drag-drop", { paths: ["/home/u/b.pdf", "/home/u/照片/"] }));
      await vi.waitFor(() => expect(names(shell.store)).toEqual(["b.pdf"]));
      expect(shell.store.get("c1").notice).toBe("暂不支持发送文件夹，请先压缩为文件");
    });
  });
});

it("shows its user texts as written", () => {
  expect(IMAGES_ONLY_SEND_NOTICE).toBe("本群仅允许普通成员分享图片、音频和视频，请移除非媒体附件后再发送");
});
