// @vitest-environment jsdom
// The open message menu of a file message follows the file: when a save answers while the menu is
// open, "打开文件所在目录" is there at once, not at the next periodic refresh.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../testing/test-root";
import { FileMessageRegistry } from "./file-message/preview-registry";
import type { FileMessageController } from "./file-message/file-message-controller";
import type { MenuCoreOperations } from "./menu/actions";
import { attachment, direct, message } from "./model/test-records";
import { use_conversation_menu, type ConversationMenu } from "./use-conversation-menu";

const view = use_test_root();

/** A file handle whose state the test sets, telling its subscribers as the real one does. */
function fake_handle() {
  const listeners = new Set<() => void>();
  let state = { loading: false, local: false, downloaded: false, failed: false };
  return {
    get_state: () => state,
    subscribe: (listener: () => void) => (listeners.add(listener), () => void listeners.delete(listener)),
    set: (patch: Partial<typeof state>) => {
      state = { ...state, ...patch };
      for (const listener of [...listeners]) listener();
    },
    listeners,
    copy: async () => {},
    open: async () => {},
    save: async () => {},
    reveal: async () => {},
    cancel: () => {},
  };
}

describe("a file message's open menu", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    (globalThis as { __quorvin_native?: unknown }).__quorvin_native = { shell: true };
  });
  afterEach(() => {
    vi.useRealTimers();
    delete (globalThis as { __quorvin_native?: unknown }).__quorvin_native;
  });

  it("gains 打开文件所在目录 the moment the save answers, and stops listening once closed", () => {
    const file = attachment({ id: "f1", filename: "报告.pdf", mime: "application/pdf" });
    const pdf = message({ id: "m1", text: "", files: [file] });
    const registry = new FileMessageRegistry();
    const handle = fake_handle();
    registry.add_handle("f1", handle as unknown as FileMessageController);
    let menu!: ConversationMenu;
    function Scene() {
      menu = use_conversation_menu({
        conversationId: "c1",
        ownUserId: "u2",
        byId: new Map([["m1", pdf]]),
        context: { conversation: direct("c1"), conversationTitle: "对方", ownUserId: "u2", ownRole: null, online: true, textSubmitting: false, now: Date.now() },
        operations: {} as MenuCoreOperations,
        pinEntries: () => [],
        files: registry,
        selecting: false,
        dragging: false,
        selectable: false,
        startSelection: () => {},
      });
      return null;
    }
    act(() => view.root.render(<Scene />));
    const labels = () => menu.menu.menu?.actions.map((a) => a.label) ?? null;

    act(() => menu.openMenu(pdf, { x: 10, y: 10 }));
    expect(labels()).toEqual(["复制", "下载"]);
    act(() => handle.set({ local: true, downloaded: true }));
    expect(labels()).toEqual(["复制", "下载", "打开文件所在目录"]);

    act(() => menu.menu.close());
    expect(handle.listeners.size).toBe(0);
  });
});
