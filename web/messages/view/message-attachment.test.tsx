// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, it } from "vitest";
import { use_test_root } from "../../shell/test-root";
import { MessageAttachment } from "./MessageAttachment";
import { attachment } from "../model/test-records";

const view = use_test_root();

const image = (preview: string, id = "f1") => attachment({ id, mime: "image/jpeg", imageWidth: 64, imageHeight: 48, imagePreview: preview });

describe("MessageAttachment", () => {
  it.each([
    ["AAAA", "data:image/jpeg;base64,AAAA"],
    ["https://x/y.jpg", null],
    ['AAA="', null],
  ])("uses a received preview %s only as base64", (preview, src) => {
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
    expect([...view.host.querySelectorAll(".message-attachment-status")].map((s) => s.textContent)).toEqual(["上传中 40%", "网络中断"]);
    const retry = view.host.querySelector<HTMLButtonElement>(".message-retry")!;
    expect(retry.title).toBe("网络中断，点击重试");
    act(() => retry.click());
    expect(retried).toEqual(["b"]);
    expect(view.host.querySelector("article")?.getAttribute("data-motion-key")).toBe("upload:g1");
  });
});
