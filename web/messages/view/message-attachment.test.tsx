// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { MessageAttachment } from "./MessageAttachment";
import { attachment } from "../model/test-records";
import { REAL_PREVIEW } from "../../files/test-pictures";

const view = use_test_root();

const image = (preview: string, id = "f1") => attachment({ id, mime: "image/jpeg", imageWidth: 64, imageHeight: 48, imagePreview: preview });

describe("MessageAttachment", () => {
  it.each([
    ["a JPEG", REAL_PREVIEW, `data:image/jpeg;base64,${REAL_PREVIEW}`],
    ["base64 that is no JPEG", "AAAA", null],
    ["a remote address", "https://x/y.jpg", null],
    ["broken base64", 'AAA="', null],
  ])("uses a received preview (%s) only as a checked JPEG", (_name, preview, src) => {
    act(() => view.root.render(<MessageAttachment file={image(preview)} />));
    expect(view.host.querySelector("img")?.getAttribute("src") ?? null).toBe(src);
    act(() => view.root.render(<MessageAttachment file={image(preview, "")} />));
    expect(view.host.querySelector("img")?.getAttribute("src") ?? null).toBe(src);
  });

  it("draws an unfinished upload from its record or placeholder", () => {
    const record = { id: "t", conversationId: "c1", filename: "a", size: 200, transferred: 50, speed: 0, status: "已暂停", outgoing: true };
    act(() => view.root.render(<MessageAttachment file={attachment({ id: "", chunkCount: 52 })} />));
    expect(view.host.querySelector(".message-attachment-status")?.textContent).toBe("上传中 50%");
    act(() => view.root.render(<MessageAttachment file={attachment({ id: "" })} record={record} onResume={() => {}} />));
    expect([view.host.querySelector(".message-attachment-status")?.textContent, view.host.querySelector("button")?.textContent]).toEqual(["上传已暂停 25%", "继续上传"]);
    act(() => view.root.render(<MessageAttachment file={attachment({ id: "", chunkCount: 1 })} onRetry={() => {}} />));
    expect([view.host.querySelector(".message-attachment-status")?.textContent, view.host.querySelector("button")?.textContent]).toEqual(["上传失败", "重试上传"]);
  });

  it("shows a finished file's name and size under its file id", () => {
    act(() => view.root.render(<MessageAttachment file={attachment({ id: "f7", filename: "报告.pdf", size: "1500" })} />));
    expect([view.host.querySelector("[data-message-file]")?.getAttribute("data-message-file"), view.host.textContent]).toEqual(["f7", "报告.pdf1.50 KB"]);
  });
});

describe("UploadRow", () => {
  it("draws each task of the group with the failed task's retry button", async () => {
    const { UploadRow } = await import("./UploadRow");
    const task = (id: string, status: string, over = {}) => ({ id, conversationId: "c1", filename: `${id}.bin`, size: 100, transferred: 40, speed: 0, status, outgoing: true, ...over });
    const retried: string[] = [];
    act(() =>
      view.root.render(
        <UploadRow
          upload={{ group: "g1", submittedAt: 0, tasks: [task("a", "上传中"), task("b", "失败", { error: "网络中断" })] }}
          ownAvatarId={null}
          onRetry={(id) => retried.push(id)}
        />,
      ),
    );
    // Files other than pictures and voice show their upload cards.
    expect([...view.host.querySelectorAll(".file-card-detail")].map((s) => s.textContent)).toEqual(["上传中 40% · 0.10 KB", "上传失败 · 0.10 KB"]);
    expect([...view.host.querySelectorAll(".file-card-error")].map((s) => s.textContent)).toEqual(["网络中断"]);
    const retry = view.host.querySelector<HTMLButtonElement>(".message-retry")!;
    expect(retry.title).toBe("网络中断，点击重试");
    act(() => retry.click());
    expect(retried).toEqual(["b"]);
    expect(view.host.querySelector("article")?.getAttribute("data-motion-key")).toBe("upload:g1");
  });

  it("draws each upload by kind: the voice bubble, the local picture under the overlay, the file's upload card", async () => {
    const { UploadRow } = await import("./UploadRow");
    const made: Blob[] = [];
    const revoked: string[] = [];
    vi.stubGlobal("URL", Object.assign(class extends URL {}, { createObjectURL: (b: Blob) => (made.push(b), `blob:local-${made.length}`), revokeObjectURL: (u: string) => void revoked.push(u) }));
    try {
      const picked = new Blob(["picture"], { type: "image/png" });
      const base = { conversationId: "c1", speed: 0, outgoing: true, messageGroupId: "g1" };
      const tasks = (status: string) => [
        { ...base, id: "v", filename: "语音.mp3", size: 200, transferred: 50, status, mime: "audio/mpeg", voiceDurationMs: 8_000 },
        { ...base, id: "i", filename: "海边.png", size: 400, transferred: 100, status, mime: "image/jpeg", imageWidth: 640, imageHeight: 480, image: { imageWidth: 640, imageHeight: 480, imagePreview: REAL_PREVIEW }, imageBlob: picked },
        { ...base, id: "f", filename: "报告.pdf", size: 1500, transferred: 750, status, mime: "application/pdf" },
      ];
      const done: string[] = [];
      const render = (status: string) =>
        act(() =>
          view.root.render(
            <UploadRow
              upload={{ group: "g1", submittedAt: 0, tasks: tasks(status) }}
              ownAvatarId={null}
              onRetry={(id) => done.push(`retry ${id}`)}
              onPause={(id) => done.push(`pause ${id}`)}
              onResume={(id) => done.push(`resume ${id}`)}
            />,
          ),
        );
      render("上传中");
      const bubble = view.host.querySelector(".message-bubble")!;
      expect([...bubble.children].map((c) => c.className)).toEqual(["file-voice", "message-attachment is-uploading", "file-card-slot"]);
      expect(view.host.querySelector(".message-content")?.hasAttribute("data-image-message")).toBe(false);
      expect(bubble.querySelector(".voice-bubble-uploading")?.getAttribute("aria-label")).toBe("发送中，25%");
      // The picture is the picked file's own bytes, under the overlay with its share and pause.
      const picture = bubble.querySelector<HTMLImageElement>(".message-attachment-preview")!;
      expect([made, picture.getAttribute("src")]).toEqual([[picked], "blob:local-1"]);
      expect(bubble.querySelector(".message-attachment-overlay")?.textContent).toBe("上传中 25%暂停上传");
      expect([bubble.querySelector(".file-card-name")?.textContent, bubble.querySelector(".file-card-detail")?.textContent]).toEqual(["报告.pdf", "上传中 50% · 1.50 KB"]);
      act(() => bubble.querySelector<HTMLButtonElement>(".message-attachment-overlay button")!.click());
      act(() => bubble.querySelector<HTMLButtonElement>(".file-card-action")!.click());
      expect(done).toEqual(["pause i", "pause f"]);

      // Paused: the bubble and the card resume; the picture keeps its one address.
      render("已暂停");
      expect(view.host.querySelector(".voice-bubble-uploading")?.getAttribute("aria-label")).toBe("发送已暂停，点击继续，25%");
      act(() => view.host.querySelector<HTMLButtonElement>(".voice-bubble-uploading")!.click());
      act(() => view.host.querySelector<HTMLButtonElement>(".file-card-action")!.click());
      expect(done.slice(2)).toEqual(["resume v", "resume f"]);
      expect(view.host.querySelector(".file-card-action")?.textContent).toBe("继续上传");
      expect(made).toHaveLength(1);

      // A phase of the upload offers no pause; a failure offers the task's retry entry.
      const file_task = tasks("上传中")[2]!;
      act(() => view.root.render(<UploadRow upload={{ group: "g1", submittedAt: 0, tasks: [{ ...file_task, phase: "正在校验" }] }} ownAvatarId={null} onPause={() => {}} />));
      expect([view.host.querySelector(".file-card-detail")?.textContent, view.host.querySelector(".file-card-action")]).toEqual(["正在校验 50% · 1.50 KB", null]);
      act(() => view.root.render(<UploadRow upload={{ group: "g1", submittedAt: 0, tasks: [{ ...file_task, status: "失败", retryLabel: "重新选择原文件" }] }} ownAvatarId={null} onRetry={(id) => done.push(`retry ${id}`)} />));
      act(() => view.host.querySelector<HTMLButtonElement>(".file-card-action")!.click());
      expect([view.host.querySelector(".file-card-action")?.textContent, done.at(-1)]).toEqual(["重新选择原文件", "retry f"]);

      // Without a preview of its own the placeholder's small one is shown; gone, the address is revoked.
      act(() => view.root.render(<UploadRow upload={{ group: "g1", submittedAt: 0, tasks: [{ ...tasks("上传中")[1]!, imageBlob: null }] }} ownAvatarId={null} />));
      expect(view.host.querySelector(".message-attachment-preview")?.getAttribute("src")).toBe(`data:image/jpeg;base64,${REAL_PREVIEW}`);
      // Alone in its row, the picture fills the bubble as a sent one does.
      expect(view.host.querySelector(".message-content")?.hasAttribute("data-image-message")).toBe(true);
      expect(revoked).toEqual(["blob:local-1"]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("the upload row's message menu", () => {
  it("opens for the pressed task with its entries, follows its state and closes once the task is gone", async () => {
    vi.useFakeTimers();
    try {
      const { UploadRow } = await import("./UploadRow");
      const { use_message_menu } = await import("../menu/use-message-menu");
      const { MessageMenu } = await import("../menu/MessageMenu");
      const { upload_menu_actions, upload_menu_subject } = await import("../uploads/upload-menu");
      const done: string[] = [];
      const task = (id: string, status: string) => ({
        id, conversationId: "c1", filename: `${id}.bin`, size: 100, transferred: 40, speed: 0, status, outgoing: true,
        pause: () => done.push(`pause ${id}`), resume: () => done.push(`resume ${id}`), retry: () => done.push(`retry ${id}`), cancel: () => done.push(`cancel ${id}`),
      });
      let records = [task("a", "上传中"), task("b", "上传中")];
      function Scene() {
        const menu = use_message_menu((id) => upload_menu_subject(records, id), { selecting: false, dragging: false });
        const open = (task_id: string, point: { x: number; y: number }) => {
          const subject = upload_menu_subject(records, task_id)!;
          menu.open({ ...point, hasFile: true, message: subject, provider: () => {
            const record = records.find((r) => r.id === task_id);
            return record ? upload_menu_actions(record) : [];
          } });
        };
        return (
          <>
            <UploadRow upload={{ group: "g1", submittedAt: 0, tasks: records }} ownAvatarId={null} onOpenMenu={open} />
            {menu.menu && <MessageMenu key={menu.menu.menuId} x={menu.menu.x} y={menu.menu.y} actions={menu.menu.actions} onClose={menu.close} />}
          </>
        );
      }
      act(() => view.root.render(<Scene />));
      const labels = () => [...document.querySelectorAll(".message-menu-item")].map((b) => b.textContent);
      const second = view.host.querySelectorAll(".file-card-slot")[1]!;
      act(() => void second.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 })));
      expect(labels()).toEqual(["暂停上传", "取消上传"]);
      await act(async () => (document.querySelector(".message-menu-item") as HTMLButtonElement).click());
      expect(done).toEqual(["pause b"]);
      expect(document.querySelector(".message-menu")).toBeNull();

      // Reopened after b failed: its retry and 取消发送; refreshed once a second while open.
      records = [task("a", "上传中"), task("b", "失败")];
      act(() => view.root.render(<Scene />));
      act(() => void view.host.querySelectorAll(".file-card-slot")[1]!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 30, clientY: 40 })));
      expect(labels()).toEqual(["继续上传", "取消发送"]);
      records = [task("a", "上传中"), task("b", "已暂停")];
      act(() => void vi.advanceTimersByTime(1_000));
      expect(labels()).toEqual(["继续上传", "取消发送"]);
      await act(async () => (document.querySelectorAll(".message-menu-item")[0] as HTMLButtonElement).click());
      expect(done).toEqual(["pause b", "resume b"]);

      // The menu key on the bubble: the first task. Once the task is sent (its record gone) the menu closes.
      act(() => void view.host.querySelector(".message-bubble")!.dispatchEvent(new KeyboardEvent("keydown", { key: "ContextMenu", bubbles: true })));
      expect(labels()).toEqual(["暂停上传", "取消上传"]);
      records = [task("b", "已暂停")];
      act(() => void vi.advanceTimersByTime(1_000));
      expect(document.querySelector(".message-menu")).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
