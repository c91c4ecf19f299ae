// @vitest-environment jsdom
// The composer's actions menu: its entries by group kind, voice, calls and the shell, and the
// file picker's busy token.
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { has_busy_operation } from "../../files/transfer-status";
import { ComposerActionsMenu, type ComposerActionsMenuProps } from "./ComposerActionsMenu";
import { FilePickerButton } from "./FilePickerButton";

const view = use_test_root();

const base = (over: Partial<ComposerActionsMenuProps>): ComposerActionsMenuProps => ({
  disabled: false,
  imagesOnly: false,
  onSelect: () => {},
  onVoice: () => {},
  voiceDisabled: false,
  shell: false,
  ...over,
});

function open_menu(props: ComposerActionsMenuProps) {
  act(() => view.root.render(<ComposerActionsMenu {...props} />));
  const button = view.host.querySelector<HTMLButtonElement>('[aria-label="更多消息操作"]')!;
  act(() => button.click());
  const menu = document.querySelector<HTMLElement>(".composer-actions-menu");
  return {
    button,
    menu,
    labels: Array.from(menu?.querySelectorAll("button.message-menu-item") ?? []).map((b) => b.textContent),
    accept: view.host.querySelector<HTMLInputElement>('input[type="file"]')!.getAttribute("accept"),
  };
}

describe("ComposerActionsMenu", () => {
  const screenshot = () => {};
  it.each([
    [{ imagesOnly: false }, ["发送图片/文件", "发送语音消息", "语音通话", "视频通话"], null],
    [{ imagesOnly: true }, ["发送图片、音频或视频", "发送语音消息", "语音通话", "视频通话"], "image/*,audio/*,video/*"],
    [{ voiceDisabled: true }, ["发送图片/文件", "语音通话", "视频通话"], null],
    [{ showCall: false }, ["发送图片/文件", "发送语音消息"], null],
    [{ showCall: false, voiceDisabled: true, imagesOnly: true }, ["发送图片、音频或视频"], "image/*,audio/*,video/*"],
    [{ shell: true }, ["发送图片/文件", "发送语音消息", "语音通话", "视频通话"], null],
    [{ shell: true, onScreenshot: screenshot }, ["发送图片/文件", "发送语音消息", "语音通话", "视频通话", "截取屏幕"], null],
    [{ shell: false, onScreenshot: screenshot }, ["发送图片/文件", "发送语音消息", "语音通话", "视频通话"], null],
  ] as [Partial<ComposerActionsMenuProps>, string[], string | null][])("%o offers %o", (over, labels, accept) => {
    const shown = open_menu(base(over));
    expect(shown.menu?.getAttribute("aria-label")).toBe("更多消息操作");
    expect(shown.button.getAttribute("aria-expanded")).toBe("true");
    expect(shown.labels).toEqual(labels);
    expect(shown.accept).toBe(accept);
  });

  it("runs each entry's action and closes", async () => {
    const onVoice = vi.fn();
    const onCall = vi.fn();
    const onScreenshot = vi.fn();
    const pick = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    for (const [label, check] of [
      ["发送语音消息", () => expect(onVoice).toHaveBeenCalledTimes(1)],
      ["语音通话", () => expect(onCall).toHaveBeenLastCalledWith("voice")],
      ["视频通话", () => expect(onCall).toHaveBeenLastCalledWith("video")],
      ["截取屏幕", () => expect(onScreenshot).toHaveBeenCalledTimes(1)],
      ["发送图片/文件", () => expect(pick).toHaveBeenCalledTimes(1)],
    ] as const) {
      const { menu } = open_menu(base({ shell: true, onVoice, onCall, onScreenshot }));
      const entry = Array.from(menu!.querySelectorAll<HTMLButtonElement>("button.message-menu-item")).find((b) => b.textContent === label)!;
      await act(async () => entry.click());
      check();
      expect(document.querySelector(".composer-actions-menu")).toBeNull();
    }
    pick.mockRestore();
    act(() => view.root.render(<></>));
    expect(has_busy_operation()).toBe(false);
  });

  it("closes when it becomes disabled and opens with the arrow keys", () => {
    open_menu(base({}));
    act(() => view.root.render(<ComposerActionsMenu {...base({ disabled: true })} />));
    expect(document.querySelector(".composer-actions-menu")).toBeNull();
    act(() => view.root.render(<ComposerActionsMenu {...base({})} />));
    const button = view.host.querySelector<HTMLButtonElement>('[aria-label="更多消息操作"]')!;
    act(() => button.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowDown", bubbles: true })));
    expect(document.querySelector(".composer-actions-menu")).not.toBeNull();
  });
});

describe("FilePickerButton", () => {
  const input = () => view.host.querySelector<HTMLInputElement>('input[type="file"]')!;
  const open = () => act(() => view.host.querySelector<HTMLButtonElement>(".file-button")!.click());

  it("holds a busy token while the dialog is open: released by a choice, by cancel and by unmount", () => {
    const pick = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    const chosen: File[][] = [];
    act(() => view.root.render(<FilePickerButton onSelect={(files) => void chosen.push(files)} />));
    const button = view.host.querySelector<HTMLButtonElement>(".file-button")!;
    expect(button.getAttribute("aria-label")).toBe("添加文件");
    expect(button.getAttribute("title")).toBe("添加 图片/音频/视频 或其他文件");
    expect(view.host.querySelector(".file-transfer")).not.toBeNull();
    expect(input().multiple).toBe(true);

    open();
    expect(has_busy_operation()).toBe(true);
    const file = new File(["x"], "a.txt", { type: "text/plain" });
    Object.defineProperty(input(), "files", { value: [file], configurable: true });
    act(() => input().dispatchEvent(new Event("change", { bubbles: true })));
    expect(chosen).toEqual([[file]]);
    expect(has_busy_operation()).toBe(false);

    open();
    expect(has_busy_operation()).toBe(true);
    act(() => input().dispatchEvent(new Event("cancel")));
    expect(has_busy_operation()).toBe(false);

    // Opening twice keeps one token.
    open();
    open();
    act(() => view.root.render(<></>));
    expect(has_busy_operation()).toBe(false);
    pick.mockRestore();
  });

  it("does nothing while disabled and reports a failing choice", () => {
    const pick = vi.spyOn(HTMLInputElement.prototype, "click").mockImplementation(() => {});
    const errors: string[] = [];
    act(() =>
      view.root.render(
        <FilePickerButton
          disabled
          onSelect={() => {
            throw new Error("添加失败");
          }}
          onError={(t) => errors.push(t)}
          render={(o) => (
            <button type="button" className="opener" onClick={o}>
              打开
            </button>
          )}
        />,
      ),
    );
    act(() => view.host.querySelector<HTMLButtonElement>(".opener")!.click());
    expect(pick).not.toHaveBeenCalled();
    expect(has_busy_operation()).toBe(false);
    Object.defineProperty(input(), "files", { value: [new File(["x"], "b.txt")], configurable: true });
    act(() => input().dispatchEvent(new Event("change", { bubbles: true })));
    expect(errors).toEqual(["添加失败"]);
    pick.mockRestore();
  });
});
