// @vitest-environment jsdom
// The auto-delete line against a private stand-in: the service's expiry and time decide, not the page's clock.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startStandin, type Standin } from "../../../tools/standin/client";
import { set_service_base_url } from "../../service/client/config";
import { set_session_access } from "../../service/client/session-state";
import { EXPIRY_LOADING_TEXT, session_expiry_fetch } from "./expiry-countdown";
import { ExpiryCountdown, ExpiryFetchContext } from "./ExpiryCountdown";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

let standin: Standin;
let conversation: string;
let ids: string[];
let session_id: string;

async function shows(host: HTMLElement, text: string | RegExp, ms = 8_000): Promise<void> {
  const end = Date.now() + ms;
  const seen = () => (typeof text === "string" ? host.textContent === text : text.test(host.textContent ?? ""));
  while (!seen()) {
    if (Date.now() > end) throw new Error(`expected "${text}", showing "${host.textContent}"`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

function mount(message_id: string, unread_text = "对方已读后3分钟删除"): { host: HTMLElement; root: Root } {
  const host = document.createElement("div");
  document.body.appendChild(host);
  const root = createRoot(host);
  act(() =>
    root.render(
      <ExpiryFetchContext.Provider value={session_expiry_fetch(session_id)}>
        <ExpiryCountdown conversationId={conversation} messageId={message_id} unreadText={unread_text} />
      </ExpiryFetchContext.Provider>,
    ),
  );
  return { host, root };
}

describe("ExpiryCountdown against the stand-in", () => {
  beforeAll(async () => {
    // Tokens outlive the clock moving 3 days ahead.
    standin = await startStandin({ accessTtlSeconds: 7 * 86_400 });
    set_service_base_url(standin.url);
    const seeded = await standin.control.seed({
      users: [
        { accountNumber: "52001", displayName: "倒计时", password: "pw-expiry-1" },
        { accountNumber: "52002", displayName: "对方", password: "pw-expiry-2" },
      ],
      conversations: [{ kind: "direct", members: ["52001", "52002"], messages: [{ from: "52001", text: "3d" }, { from: "52001", text: "read3" }] }],
    });
    conversation = seeded.conversations[0]!;
    const me = await standin.signIn("52001", "pw-expiry-1");
    set_session_access(me.accessToken, me.sessionId);
    session_id = me.sessionId;
    const page = await standin.api(me.accessToken, "GET", `/conversations/${conversation}/messages?afterSeq=0&limit=10`);
    ids = page.body.messages.map((m: { id: string }) => m.id);
  }, 90_000);
  afterAll(async () => {
    await standin?.stop();
  });

  it("a message stamped 3d counts its days, and follows the service's clock to 59 s before the expiry", async () => {
    const expires = Date.now() + 3 * 86_400_000 - 3_600_000;
    await standin.control.stampRetention({ messageId: ids[0]!, retention: "3d", expiresAt: new Date(expires).toISOString() });
    const first = mount(ids[0]!);
    expect(first.host.textContent).toBe(EXPIRY_LOADING_TEXT);
    await shows(first.host, "3 天后自动删除");
    // The service's clock runs on from where it is set: the line opened right after reads 59 s.
    await standin.control.setClockOffset(expires - 59_000 - Date.now());
    const second = mount(ids[0]!);
    try {
      await shows(second.host, "59秒后自动删除");
      // The line already open takes the new time with its next answer.
      await shows(first.host, /^5\d秒后自动删除$/, 4_000);
    } finally {
      await standin.control.setClockOffset(0);
      act(() => {
        first.root.unmount();
        second.root.unmount();
      });
    }
  });

  it("read3 without an expiry shows the unread text; an unknown message keeps loading", async () => {
    await standin.control.stampRetention({ messageId: ids[1]!, retention: "read3", expiresAt: null });
    const read3 = mount(ids[1]!);
    const unknown = mount("no-such-message");
    await shows(read3.host, "对方已读后3分钟删除");
    await new Promise((r) => setTimeout(r, 3_500));
    expect(unknown.host.textContent).toBe(EXPIRY_LOADING_TEXT);
    act(() => {
      read3.root.unmount();
      unknown.root.unmount();
    });
  });
});
