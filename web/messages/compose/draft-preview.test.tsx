// @vitest-environment jsdom
// The composer's attachment preview: its kind by type and name, the size limits and their texts,
// the first 1 MiB of a text file, and the plain panel for PDFs.
import { act } from "react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { use_test_root, polyfill_dialogs } from "../../testing/test-root";
import type { FileSource } from "../../files/intake/sources";
import { has_busy_operation } from "../../files/transfer-status";
import { png_declaring, webp_declaring } from "../../files/test-pictures";
import { DraftAttachmentPreview } from "./DraftAttachmentPreview";
import { PREVIEW_MAX_BYTES, PREVIEW_TOO_LARGE, PREVIEW_UNSUPPORTED, preview_kind, preview_plan, TEXT_PREVIEW_BYTES } from "./draft-preview-rules";

const view = use_test_root();
// jsdom's dialog has no modal form.
beforeAll(() => {
  polyfill_dialogs();
});

describe("draft attachment preview", () => {
  it.each([
    ["a.png", "image/png", "image"],
    ["a", "image/webp", "image"],
    ["a.mp3", "audio/mpeg", "audio"],
    ["a.mp4", "video/mp4", "video"],
    ["a", "application/pdf", "pdf"],
    ["报告.PDF", "", "pdf"],
    ["a", "text/plain; charset=utf-8", "text"],
    ["notes.txt", "", "text"],
    ["README.md", "", "text"],
    ["data.json", "application/octet-stream", "text"],
    ["table.csv", "", "text"],
    ["run.log", "", "text"],
    ["archive.zip", "application/zip", "file"],
    ["noext", "", "file"],
  ])("%s (%s) is a %s", (name, type, kind) => {
    expect(preview_kind(name, type)).toBe(kind);
  });

  it.each([
    ["image", PREVIEW_MAX_BYTES, { mode: "media", kind: "image" }],
    ["image", PREVIEW_MAX_BYTES + 1, { mode: "panel", text: PREVIEW_TOO_LARGE }],
    ["video", PREVIEW_MAX_BYTES + 1, { mode: "panel", text: PREVIEW_TOO_LARGE }],
    ["audio", 10, { mode: "media", kind: "audio" }],
    ["pdf", 10, { mode: "panel", text: PREVIEW_UNSUPPORTED }],
    ["file", 10, { mode: "panel", text: PREVIEW_UNSUPPORTED }],
    ["text", 2 * TEXT_PREVIEW_BYTES, { mode: "text", bytes: TEXT_PREVIEW_BYTES, truncated: true }],
    ["text", PREVIEW_MAX_BYTES + 1, { mode: "text", bytes: TEXT_PREVIEW_BYTES, truncated: true }],
    ["text", 5, { mode: "text", bytes: 5, truncated: false }],
  ] as const)("a %s of %d bytes plans %o", (kind, size, plan) => {
    expect(preview_plan(kind, size)).toEqual(plan);
  });

  /** A source of `size` bytes, each the byte of "a", or `text` repeated. */
  const source = (name: string, type: string, size: number, fill = 0x61): FileSource & { reads: [number, number][] } => {
    const reads: [number, number][] = [];
    return {
      name,
      type,
      size,
      reads,
      slice: (start = 0, end = size) => ({
        arrayBuffer: async () => {
          reads.push([start, end]);
          return new Uint8Array(end - start).fill(fill).buffer;
        },
      }),
    };
  };

  it("shows the first 1 MiB of a 2 MiB text with its note, holding a busy token while reading", async () => {
    const file = source("big.log", "", 2 * 1024 * 1024);
    act(() => view.root.render(<DraftAttachmentPreview source={file} onClose={() => {}} />));
    expect(document.body.textContent).toContain("正在读取文件…");
    expect(has_busy_operation()).toBe(true);
    await act(async () => {});
    const pre = document.querySelector(".draft-preview-text")!;
    expect(pre.textContent!.length).toBe(1024 * 1024);
    expect(document.body.textContent).toContain("仅显示前 1 MB 内容");
    expect(file.reads).toEqual([[0, 1024 * 1024]]);
    expect(has_busy_operation()).toBe(false);
  });

  it.each([
    ["photo.png", "image/png", PREVIEW_MAX_BYTES + 1, PREVIEW_TOO_LARGE],
    ["报告.pdf", "application/pdf", 2048, PREVIEW_UNSUPPORTED],
    ["a.zip", "application/zip", 2048, PREVIEW_UNSUPPORTED],
  ])("shows %s as the file panel with its reason, reading nothing", async (name, type, size, text) => {
    const file = source(name, type, size);
    act(() => view.root.render(<DraftAttachmentPreview source={file} onClose={() => {}} />));
    await act(async () => {});
    const panel = document.querySelector(".draft-preview-file")!;
    expect(panel.textContent).toContain(name);
    expect(panel.textContent).toContain(text);
    expect(document.querySelector("iframe, embed, object")).toBeNull();
    expect(file.reads).toEqual([]);
  });

  const picture_source = (name: string, bytes: Uint8Array): FileSource => ({
    name,
    type: "image/png",
    size: bytes.length,
    slice: (start = 0, end = bytes.length) => ({ arrayBuffer: async () => bytes.slice(start, end).buffer }),
  });

  it("reads a picture whole into an object URL for the viewer and revokes it on close", async () => {
    URL.createObjectURL = vi.fn(() => "blob:picture");
    URL.revokeObjectURL = vi.fn();
    const file = picture_source("photo.png", png_declaring(300, 200));
    act(() => view.root.render(<DraftAttachmentPreview source={file} onClose={() => {}} />));
    await act(async () => {});
    expect(document.querySelector<HTMLImageElement>(".image-viewer img")!.getAttribute("src")).toBe("blob:picture");
    act(() => view.root.render(<></>));
    expect(URL.revokeObjectURL).toHaveBeenCalledWith("blob:picture");
  });

  it("says a failed read and an unreadable picture", async () => {
    const broken: FileSource = { name: "a.png", type: "image/png", size: 10, slice: () => ({ arrayBuffer: () => Promise.reject(new Error("boom")) }) };
    act(() => view.root.render(<DraftAttachmentPreview source={broken} onClose={() => {}} />));
    await act(async () => {});
    expect(document.body.textContent).toContain("无法读取文件，请关闭后重试");
    URL.createObjectURL = vi.fn(() => "blob:bad");
    act(() => view.root.render(<DraftAttachmentPreview source={picture_source("b.png", png_declaring(10, 10))} onClose={() => {}} />));
    await act(async () => {});
    await act(async () => document.querySelector(".image-viewer img")!.dispatchEvent(new Event("error")));
    expect(document.body.textContent).toContain("当前图片格式无法预览。");
  });

  it.each([
    ["a WebP declaring 16383 × 16383", webp_declaring(16383, 16383)],
    ["bytes whose size cannot be read", new Uint8Array(10).fill(0x61)],
  ])("never hands the viewer %s", async (_name, bytes) => {
    URL.createObjectURL = vi.fn(() => "blob:huge");
    act(() => view.root.render(<DraftAttachmentPreview source={picture_source("huge.png", bytes)} onClose={() => {}} />));
    for (let i = 0; i < 100 && !document.body.textContent!.includes("当前图片格式无法预览。"); i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
    expect(document.body.textContent).toContain("当前图片格式无法预览。");
    expect(document.querySelector(".image-viewer img")).toBeNull();
    expect(URL.createObjectURL).not.toHaveBeenCalled();
  });
});

it("shows its user texts as written", () => {
  expect(PREVIEW_TOO_LARGE).toBe("文件较大，暂不支持内置预览。");
  expect(PREVIEW_UNSUPPORTED).toBe("此格式暂不支持内置预览。");
});
