// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { memory_file_cache } from "../../files/memory-file-cache";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { attachment, message } from "../model/test-records";
import { PinEventNotice } from "./PinEventNotice";
import { PinnedMessagesBar } from "./PinnedMessagesBar";
import type { PinRecord } from "./pin-rules";
import { png_declaring, REAL_PREVIEW } from "../../files/test-pictures";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const picture = (id: string, preview: string): PinRecord => ({
  id,
  scope: "EVERYONE",
  actorUserId: "u2",
  actorName: "<b>乙</b>",
  message: message({ id: `m-${id}`, text: null, payloadKind: "FILE", files: [attachment({ id: `f-${id}`, filename: `${id}.jpg`, mime: "image/jpeg", size: "2000", imageWidth: 300, imageHeight: 200, imagePreview: preview })] }),
});

function render(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(node));
  return host;
}

describe("the pinned bar's pictures", () => {
  use_signed_in_session();
  beforeAll(() => {
    URL.createObjectURL = () => "blob:test/pinned";
    URL.revokeObjectURL = () => {};
  });
  afterEach(() => memory_file_cache.clear());

  it("shows a picture only once loaded, in the file message's thumbnail mode: never the embedded preview, markup or a remote value", async () => {
    install_fake_fetch(() => json_reply(500, {}));
    memory_file_cache.set_session({ sessionId: "s1", userId: "me" });
    memory_file_cache.put(memory_file_cache.capture("s1"), "f-a", new Blob([png_declaring(300, 200)], { type: "image/jpeg" }));
    const pins = [picture("a", REAL_PREVIEW), picture("b", REAL_PREVIEW), picture("c", "https://example.invalid/a.jpg"), picture("d", '"><img src=x onerror=alert(1)>')];
    const host = render(<PinnedMessagesBar pins={pins} group manager={false} online ownUserId="me" fileAccount={{ userId: "me", sessionId: "s1", deviceId: "d1" }} senderName={() => "<i>乙</i>"} locate={() => {}} update={async () => {}} />);
    const rows = [...host.querySelectorAll(".pinned-message")];
    await vi.waitFor(() => expect(rows[0]!.querySelector("img")?.getAttribute("src")).toBe("blob:test/pinned"));
    // Not loaded (the service fails here): an empty placeholder each.
    expect(rows.map((row) => row.querySelectorAll(".pinned-message-thumbnail .file-thumbnail").length)).toEqual([1, 1, 1, 1]);
    expect(host.querySelectorAll("img")).toHaveLength(1);
    // Names are text, never markup.
    expect(rows[0]!.querySelector(".pinned-message-scope")!.textContent).toBe("<b>乙</b>的群置顶");
    expect(rows[0]!.querySelector(".pinned-message-summary")!.textContent).toMatch(/^<i>乙<\/i>：/);
    expect(host.querySelector("b, i")).toBeNull();
  });
});

it("writes a pin event as text, the recalled summary included", () => {
  const host = render(
    <PinEventNotice
      motionKey="pin:e1"
      now={Date.parse("2026-12-16T12:00:00")}
      event={{ id: "e1", pinId: "p1", anchorSeq: "1", createdAt: "2026-12-16T09:05:00", actorName: "<b>甲</b>", message: message({ recalledAt: "2026-12-16T10:00:00Z" }) }}
      locate={() => {}}
    />,
  );
  const button = host.querySelector("button")!;
  expect(button.getAttribute("aria-label")).toBe("09:05 <b>甲</b>置顶了：原消息已撤回，点击跳转到置顶消息");
  expect(host.querySelector("b")).toBeNull();
});
