// @vitest-environment jsdom
// File messages over the fake shell and its attachment cache, with the service faked by fetch.
import { act } from "react";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import { attachment } from "../model/test-records";
import { forget_expired_files } from "../../files/downloads/file-descriptor";
import { set_block_file_receive } from "../../files/file-receive-setting";
import { memory_file_cache } from "../../files/memory-file-cache";
import { FakeAttachmentCache } from "../../files/testing/fake-attachment-cache";
import { transfer_status_list } from "../../files/transfer-status";
import { FileMessageController, type FileMessageHandle } from "./file-message-controller";
import { FileMessage, FileMessageScope } from "./FileMessage";
import { FileCard } from "./FileCard";
import { file_card_view, picture_geometry, preview_data_url, type CardState } from "./file-message-rules";
import { file_menu_actions } from "./file-menu";
import { FileMessageRegistry } from "./preview-registry";
import { base64_of, png_declaring, REAL_PREVIEW, webp_declaring } from "../../files/test-pictures";

const view = use_test_root();
use_signed_in_session();
const account = { userId: "me", sessionId: "s1", deviceId: "d1" };
const WAIT = { timeout: 10_000 };
let shell: FakeShell;
let cache: FakeAttachmentCache;

beforeAll(() => {
  polyfill_dialogs();
  let n = 0;
  URL.createObjectURL = () => `blob:test/${++n}`;
  URL.revokeObjectURL = () => {};
});
beforeEach(() => {
  forget_expired_files();
  memory_file_cache.set_session({ sessionId: "s1", userId: "me" });
  localStorage.clear();
  shell = install_fake_shell();
  cache = new FakeAttachmentCache(shell);
});
afterEach(() => {
  shell.uninstall();
  memory_file_cache.clear();
});

const image = (id: string, more = {}) => attachment({ id, filename: `${id}.png`, mime: "image/png", size: "1000", imageWidth: 300, imageHeight: 200, ...more });
const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const until = (check: () => void) => vi.waitFor(check, WAIT);
/** Like `until`, for states reached through promises: each try lets them settle inside act. */
async function settle_until(check: () => void): Promise<void> {
  for (let i = 0; i < 100; i++) {
    await settle();
    try {
      return check();
    } catch {
      // Not yet.
    }
  }
  check();
}

describe("picture geometry and the received preview", () => {
  it.each([
    ["4000 × 1000", image("a", { imageWidth: 4000, imageHeight: 1000 }), 360, 4],
    ["40 × 400", image("a", { imageWidth: 40, imageHeight: 400 }), 52, 0.1],
    ["300 × 300", image("a", { imageWidth: 300, imageHeight: 300 }), 300, 1],
    ["a video without sizes", attachment({ filename: "v.mp4", mime: "video/mp4", size: "10" }), 320, 320 / 180],
  ])("%s", (_name, file, width, aspect) => {
    expect(picture_geometry(file)).toMatchObject({ width, aspect });
  });

  it("shows no picture for an image without sizes, over 100 MiB or with sizes past 65,535", () => {
    expect(picture_geometry(image("a", { imageWidth: 0 }))).toBeNull();
    expect(picture_geometry(image("a", { size: String(100 * 1024 * 1024 + 1) }))).toBeNull();
    expect(picture_geometry(image("a", { imageWidth: 65_536 }))).toBeNull();
    expect(picture_geometry(image("a", { size: String(100 * 1024 * 1024) }))).not.toBeNull();
  });

  it.each([
    [REAL_PREVIEW, true],
    ["A".repeat(24_576), false],
    ["A".repeat(24_577), false],
    ["ab-c", false],
    ["", false],
    ["QUJD+/==", false],
  ])("preview of %# is accepted: %s", (text, ok) => {
    expect(preview_data_url(text)).toBe(ok ? `data:image/jpeg;base64,${text}` : null);
  });
});

describe("FileCard", () => {
  const base: CardState = { own: false, loading: false, failed: false, paused: false, local: false, downloaded: false, expired: false, progress: 0, error: "" };
  const pdf = attachment({ id: "f1", filename: "报告.pdf", size: "1500" });
  // who, state → status, detail, button
  const rows: [string, Partial<CardState>, string, string, string][] = [
    ["other failed", { failed: true, progress: 0.4 }, "下载失败", "下载失败 · 1.50 KB", "重试下载"],
    ["own failed", { own: true, failed: true }, "下载失败", "下载失败 · 1.50 KB", "重试下载"],
    ["other paused", { loading: true, paused: true, progress: 0.37 }, "下载已暂停 37%", "下载已暂停 37% · 1.50 KB", "继续下载"],
    ["own paused", { own: true, loading: true, paused: true, progress: 0.37 }, "下载已暂停 37%", "下载已暂停 37% · 1.50 KB", "继续下载"],
    ["other active", { loading: true, progress: 0.5 }, "下载中 50%", "下载中 50% · 1.50 KB", "暂停下载"],
    ["other complete", { downloaded: true }, "已下载", "1.50 KB · 已下载", "点击保存文件"],
    ["own complete", { own: true, local: true }, "已下载", "1.50 KB · 已下载", "打开文件"],
    ["other idle", {}, "未下载", "1.50 KB · 未下载", "点击保存文件"],
    ["own idle", { own: true }, "已发送", "1.50 KB · 已发送", "打开文件"],
    ["other expired", { expired: true, error: "文件已过期" }, "文件已过期", "1.50 KB · 文件已过期", "文件已过期"],
    ["own expired", { own: true, expired: true, error: "文件已过期" }, "文件已过期", "1.50 KB · 文件已过期", "文件已过期"],
    ["other error", { error: "网络连接失败，请检查网络后重试" }, "操作失败", "1.50 KB · 操作失败", "点击保存文件"],
    ["own error", { own: true, error: "x" }, "操作失败", "1.50 KB · 操作失败", "打开文件"],
  ];

  it.each(rows)("%s", (_name, patch, status, detail, label) => {
    const card = file_card_view(pdf, { ...base, ...patch });
    expect([card.status, card.detail, card.label]).toEqual([status, detail, label]);
    act(() => view.root.render(<FileCard file={pdf} state={{ ...base, ...patch }} onOpen={() => {}} onPause={() => {}} onResume={() => {}} />));
    expect(view.host.querySelector(".file-card-detail")?.textContent).toBe(detail);
    expect(view.host.querySelector(".file-card-action")?.textContent ?? "文件已过期").toBe(label);
  });

  it("shortens a 41-character name in the middle and keeps the whole name as its title", () => {
    const name = `${"长".repeat(37)}.pdf`;
    expect([...name]).toHaveLength(41);
    const card = file_card_view(attachment({ filename: name }), base);
    expect(card.name).toBe(`${"长".repeat(18)}...${"长".repeat(14)}.pdf`);
    expect(card.kind).toBe("document");
  });
});

describe("FileMessage", () => {
  const held = (id: string, bytes: Uint8Array) => memory_file_cache.put(memory_file_cache.capture("s1"), id, new Blob([bytes as Uint8Array<ArrayBuffer>], { type: "image/webp" }));
  const images = () => [...view.host.querySelectorAll("img")];

  it("draws no preview that is not a small JPEG", async () => {
    install_fake_fetch(() => json_reply(500, {}));
    const webp = base64_of(webp_declaring(16383, 16383));
    act(() => view.root.render(<FileMessage file={image("w1", { imagePreview: webp })} account={account} own={false} />));
    await settle();
    expect(view.host.querySelector(".file-frame")).not.toBeNull();
    expect(images()).toEqual([]);
    act(() => view.root.render(<FileMessage file={image("w2", { imagePreview: REAL_PREVIEW })} account={account} own={false} />));
    await settle();
    expect(images().map((img) => img.className)).toEqual(["file-frame-preview"]);
  });

  it.each([
    ["a WebP declaring 16383 × 16383", webp_declaring(16383, 16383), false],
    ["bytes whose size cannot be read", new Uint8Array([0x42, 0x4d, 1, 2, 3, 4, 5, 6]), false],
    ["a PNG of 300 × 200", png_declaring(300, 200), true],
  ])("draws a received picture only when its header allows it: %s", async (_name, bytes, drawn) => {
    install_fake_fetch(() => json_reply(500, {}));
    held("p1", bytes);
    held("p2", bytes);
    const registry = new FileMessageRegistry();
    act(() =>
      view.root.render(
        <FileMessageScope registry={registry}>
          <FileMessage file={image("p1", { size: String(bytes.length) })} account={account} own={false} />
          <FileMessage file={image("p2", { size: String(bytes.length) })} account={account} own={false} thumbnail />
        </FileMessageScope>,
      ),
    );
    await settle_until(() => expect(view.host.querySelector(drawn ? ".file-frame.is-loaded" : ".file-card")).not.toBeNull());
    expect(images().map((img) => img.className)).toEqual(drawn ? ["file-frame-picture", ""] : []);
    if (drawn) return;
    expect(view.host.querySelector(".file-card-action")?.textContent).toBe("点击保存文件");
    // The menu's "查看" saves instead of opening the preview dialog.
    await act(() => registry.handle("p1")!.open().catch(() => undefined));
    expect(document.querySelector(".file-preview-dialog")).toBeNull();
  });
  it("turns an image into 文件已过期 for the session on a 410, with no later request", async () => {
    const { calls } = install_fake_fetch((call) => (call.path === "/files/gone" ? json_reply(410, { error: "file_expired" }) : json_reply(200, { accessible: false })));
    act(() => view.root.render(<FileMessage file={image("gone")} account={account} own={false} />));
    await until(() => expect(view.host.querySelector(".file-frame-overlay")?.getAttribute("aria-label")).toBe("文件已过期"));
    act(() => view.root.render(<></>));
    const handle: { current: FileMessageHandle | null } = { current: null };
    act(() => view.root.render(<FileMessage file={image("gone")} account={account} own={false} handleRef={handle} />));
    await settle();
    expect(view.host.querySelector(".file-frame-overlay")?.getAttribute("aria-label")).toBe("文件已过期");
    await act(() => handle.current!.open());
    await act(() => handle.current!.save().catch(() => undefined));
    expect(calls.filter((c) => c.path === "/files/gone")).toHaveLength(1);
  });

  it("shows an unfinished download left by a reload as failed at its progress", async () => {
    install_fake_fetch(() => json_reply(500, {}));
    localStorage.setItem("quorvin-file-download-sessions", JSON.stringify([{ id: "f9", conversationId: "c1", filename: "big.zip", size: 1000, transferred: 600 }]));
    set_block_file_receive("me", false);
    act(() => view.root.render(<FileMessage file={attachment({ id: "f9", filename: "big.zip", mime: "application/zip", size: "1000" })} account={account} own={false} />));
    await settle();
    expect([view.host.querySelector(".file-card-detail")?.textContent, view.host.querySelector(".file-card-action")?.textContent]).toEqual(["下载失败 · 1.00 KB", "重试下载"]);
  });

  it("a download stopped by leaving the conversation waits as paused; on return the picture loads by itself; 取消下载 drops its record", async () => {
    // An earlier run left its record; the descriptor check of the next one hangs until it is stopped.
    const { calls } = install_fake_fetch((call) => new Promise<Response>((_resolve, reject) => call.signal?.addEventListener("abort", () => reject(call.signal!.reason))));
    localStorage.setItem("quorvin-file-download-sessions", JSON.stringify([{ id: "p1", conversationId: "c1", filename: "p1.png", size: 1000, transferred: 600 }]));
    const overlay = () => view.host.querySelector(".file-frame-overlay")?.getAttribute("aria-label");
    const handle: { current: FileMessageHandle | null } = { current: null };
    const show = () => act(() => view.root.render(<FileMessage file={image("p1")} account={account} own={false} handleRef={handle} />));
    const descriptor_checks = () => calls.filter((c) => c.path === "/files/p1").length;
    show();
    await settle();
    // Cut off by a reload: failed at its progress, retried by the user.
    expect(overlay()).toBe("重试下载");
    act(() => view.host.querySelector<HTMLButtonElement>(".file-frame-overlay")!.click());
    await until(() => expect(descriptor_checks()).toBe(1));
    expect(overlay()).toBe("暂停下载");

    act(() => view.root.render(<></>));
    await settle();
    expect(localStorage.getItem("quorvin-file-download-sessions")).toContain('"p1"');
    show();
    await until(() => expect(descriptor_checks()).toBe(2));
    expect(overlay()).toBe("暂停下载");

    act(() => handle.current!.cancel());
    await settle_until(() => expect(overlay()).toBe("下载图片"));
    expect(localStorage.getItem("quorvin-file-download-sessions")).toBe("[]");
  });

  it("saves a picture held in memory like any download: progress, a status record, pause and cancel", async () => {
    const size = 5 * 1024 * 1024 + 1;
    const bytes = new Uint8Array(size).map((_, i) => i % 251);
    install_fake_fetch(() => json_reply(200, { id: "m1", conversationId: "c1", filename: "m1.png", size: String(size), mime: "image/png", chunkSize: 5_242_880, chunkCount: 2, blake3: "x", noncePrefix: "" }));
    memory_file_cache.put(memory_file_cache.capture("s1"), "m1", new Blob([bytes], { type: "image/png" }));
    const controller = new FileMessageController(image("m1", { size: String(size) }), { account, own: false });
    const unmount = controller.mount();
    try {
      // Paused once the first 5 MiB piece is written.
      const stop = controller.subscribe(() => {
        if (controller.state.loading && controller.state.progress > 0 && !controller.state.paused) controller.pause();
      });
      const first = controller.save().catch((error: unknown) => error);
      await until(() => expect([...cache.tasks.values()].map((t) => t.paused)).toEqual([true]));
      stop();
      expect([controller.state.loading, controller.state.paused, controller.state.progress]).toEqual([true, true, 5_242_880 / size]);
      expect(transfer_status_list().find((r) => r.id === "download:m1")).toMatchObject({ status: "下载中", transferred: 5_242_880, size, outgoing: false, filename: "m1.png" });
      controller.cancel();
      expect(((await first) as Error).message).toBe("下载已取消");
      expect([cache.tasks.size, cache.calls.includes("abort_download_file"), cache.writes]).toEqual([0, true, [5_242_880]]);
      expect(transfer_status_list().find((r) => r.id === "download:m1")?.status).toBe("已取消");
      expect([controller.state.loading, controller.state.failed, controller.state.error]).toEqual([false, false, ""]);

      await controller.save();
      expect(Buffer.from(cache.file("me", "m1")!).equals(bytes)).toBe(true);
      expect(transfer_status_list().some((r) => r.id === "download:m1")).toBe(false);
      expect([controller.state.loading, controller.state.progress, controller.state.downloaded]).toEqual([false, 1, true]);
    } finally {
      unmount();
    }
  });

  it("refuses a PDF with the switch on: the block dialog, and nothing asked of service or shell", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, {}));
    act(() => view.root.render(<FileMessage file={attachment({ id: "p1", filename: "报告.pdf", mime: "application/pdf", size: "1500" })} account={account} own={false} />));
    await settle();
    const before = cache.calls.length;
    act(() => view.host.querySelector<HTMLButtonElement>(".file-card-action")!.click());
    await settle();
    const dialog = document.querySelector("[role=dialog], [role=alertdialog]") as HTMLElement;
    expect(dialog.textContent).toContain("文件下载已阻止");
    expect(dialog.textContent).toContain("如需下载此文件，请前往设置，手动关闭「禁止接收非图片影音文件」后再试。");
    expect(calls).toEqual([]);
    expect(cache.calls.length).toBe(before);
    act(() => [...dialog.querySelectorAll("button")].find((b) => b.textContent === "知道了")!.click());
    expect(document.body.textContent).not.toContain("文件下载已阻止");
  });
});

describe("the preview dialog", () => {
  function two_images(second: Uint8Array = png_declaring(300, 201)) {
    install_fake_fetch((call) => json_reply(200, { id: call.path.split("/")[2], conversationId: "c1", filename: "x.png", size: "3", mime: "image/png", chunkSize: 5_242_880, chunkCount: 1, blake3: "", noncePrefix: "" }));
    const lease = memory_file_cache.capture("s1");
    memory_file_cache.put(lease, "i1", new Blob([png_declaring(300, 200)], { type: "image/png" }));
    memory_file_cache.put(lease, "i2", new Blob([second as Uint8Array<ArrayBuffer>], { type: "image/png" }));
    const registry = new FileMessageRegistry();
    act(() =>
      view.root.render(
        <FileMessageScope registry={registry}>
          <textarea className="composer-field" />
          <FileMessage file={image("i1", { size: "3" })} account={account} own={false} />
          <FileMessage file={image("i2", { size: "3" })} account={account} own={false} />
        </FileMessageScope>,
      ),
    );
  }
  const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>(".file-preview-dialog button")].find((b) => b.textContent === text);
  // Keys typed in the dialog start at its focused element, as real ones do.
  const key = (key: string, more: KeyboardEventInit = {}, target: EventTarget = document.querySelector("dialog[open].file-preview-dialog") ?? document.body) =>
    act(() => void target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...more })));

  it("moves with the arrows and the buttons, and stops at the last attachment", async () => {
    two_images();
    await settle();
    act(() => view.host.querySelector<HTMLElement>(".file-frame.is-loaded")!.click());
    await until(() => expect(document.querySelector(".file-preview-dialog")).not.toBeNull());
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i1.png");
    expect(button("上一个")!.disabled).toBe(true);
    key("ArrowRight", { altKey: true });
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i1.png");
    key("ArrowRight");
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i2.png");
    expect(button("下一个")!.disabled).toBe(true);
    key("ArrowRight");
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i2.png");
    act(() => button("上一个")!.click());
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i1.png");
  });

  it("never hands the viewer a neighbour whose header declares too many pixels", async () => {
    two_images(webp_declaring(16383, 16383));
    await settle();
    act(() => view.host.querySelector<HTMLElement>(".file-frame.is-loaded")!.click());
    await until(() => expect(document.querySelector(".file-preview-dialog .image-viewer-image")).not.toBeNull());
    key("ArrowRight");
    await settle_until(() => expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("当前格式无法预览，可以另存后使用其他应用打开。"));
    expect(document.querySelector(".file-preview-dialog")!.textContent).toContain("i2.png");
    expect(document.querySelector(".file-preview-dialog .image-viewer-image")).toBeNull();
  });

  it("copies the shown file on Ctrl+C outside a field only, and says 已复制 for 2.5 s", async () => {
    const copies: (string | null)[] = [];
    shell.handle("copy_file_to_clipboard", ({ headers }) => (copies.push(headers.get("x-quorvin-filename")), null));
    two_images();
    await settle();
    act(() => view.host.querySelector<HTMLElement>(".file-frame.is-loaded")!.click());
    await until(() => expect(document.querySelector(".file-preview-dialog")).not.toBeNull());
    key("c", { ctrlKey: true }, view.host.querySelector("textarea")!);
    key("c", { ctrlKey: true, shiftKey: true });
    await settle();
    expect(copies).toEqual([]);
    key("c", { ctrlKey: true });
    await until(() => expect(document.querySelector(".file-preview-status")?.textContent).toBe("已复制"));
    expect(copies).toEqual(["i1.png"]);
    const shown = Date.now();
    await vi.waitFor(() => expect(document.querySelector(".file-preview-status")).toBeNull(), { timeout: 6_000, interval: 100 });
    expect(Date.now() - shown).toBeGreaterThanOrEqual(2_300);
  });
});

describe("the menu's file entries", () => {
  const handle = (state: Partial<ReturnType<FileMessageHandle["get_state"]>>): FileMessageHandle => ({
    copy: async () => {},
    open: async () => {},
    save: async () => {},
    reveal: async () => {},
    cancel: () => {},
    get_state: () => ({ loading: false, local: false, downloaded: false, failed: false, ...state }),
  });
  const pdf = attachment({ id: "p", filename: "a.pdf", mime: "application/pdf" });
  const png = image("i");
  const big = image("b", { size: String(100 * 1024 * 1024 + 1) });
  const voice = attachment({ id: "v", filename: "语音.mp3", mime: "audio/mpeg", voiceDurationMs: 3000 });
  it.each([
    ["a downloading file", pdf, { loading: true }, true, ["取消下载"]],
    ["a PDF", pdf, {}, true, ["复制", "下载"]],
    ["a downloaded PDF", pdf, { downloaded: true }, true, ["复制", "下载", "打开文件所在目录"]],
    ["an image", png, {}, true, ["查看", "复制", "下载"]],
    ["an image over 100 MiB", big, {}, true, ["复制", "下载"]],
    ["a voice message", voice, { local: true }, true, ["查看", "复制", "下载", "打开文件所在目录"]],
    ["a PDF in a browser", pdf, { downloaded: true }, false, ["下载"]],
    ["an image in a browser", png, {}, false, ["查看", "复制", "下载"]],
  ] as const)("%s", (_name, file, state, in_shell, labels) => {
    expect(file_menu_actions(file, handle(state), { shell: in_shell }).map((a) => a.label)).toEqual(labels);
  });

  it("has no file entries without a file message", () => {
    expect(file_menu_actions(pdf, null, { shell: true })).toEqual([]);
  });
});
