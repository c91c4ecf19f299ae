// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import { attachment, message } from "../model/test-records";
import { PinEventNotice } from "./PinEventNotice";
import { PinnedMessagesBar } from "./PinnedMessagesBar";
import type { PinRecord } from "./pin-rules";
import { REAL_PREVIEW } from "../../files/test-pictures";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const picture = (id: string, preview: string): PinRecord => ({
  id,
  scope: "EVERYONE",
  actorUserId: "u2",
  actorName: "<b>乙</b>",
  message: message({ id: `m-${id}`, text: null, payloadKind: "FILE", files: [attachment({ id: `f-${id}`, mime: "image/jpeg", imagePreview: preview })] }),
});

function render(node: React.ReactNode): HTMLElement {
  const host = document.createElement("div");
  const root = createRoot(host);
  act(() => root.render(node));
  return host;
}

it("shows a thumbnail only for a JPEG preview; remote, script and quoted values get the file icon", () => {
  const pins = [picture("a", REAL_PREVIEW), picture("b", "https://example.invalid/a.jpg"), picture("c", "javascript:alert(1)"), picture("d", '"><img src=x onerror=alert(1)>')];
  const host = render(<PinnedMessagesBar pins={pins} group manager={false} online ownUserId="me" senderName={() => "<i>乙</i>"} locate={() => {}} update={async () => {}} />);
  const rows = [...host.querySelectorAll(".pinned-message")];
  expect(rows.map((row) => row.querySelector("img")?.getAttribute("src") ?? row.querySelector(".pinned-message-icon")?.getAttribute("data-icon"))).toEqual([
    `data:image/jpeg;base64,${REAL_PREVIEW}`,
    "file",
    "file",
    "file",
  ]);
  expect(host.querySelectorAll("img")).toHaveLength(1);
  // Names are text, never markup.
  expect(rows[0]!.querySelector(".pinned-message-scope")!.textContent).toBe("<b>乙</b>的群置顶");
  expect(rows[0]!.querySelector(".pinned-message-summary")!.textContent).toMatch(/^<i>乙<\/i>：/);
  expect(host.querySelector("b, i")).toBeNull();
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
