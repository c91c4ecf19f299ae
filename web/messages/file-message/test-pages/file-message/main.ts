// Test page: file messages in a scrolling message list, against the stand-in named by ?service=,
// with the shell's attachment cache in memory behind a fake shell.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { install_fake_shell } from "../../../../bridge/native-bridge.fake";
import { set_service_base_url } from "../../../../service/client/config";
import { set_session_access, set_session_user_id } from "../../../../service/client/session-state";
import type { AttachmentDescriptor } from "../../../../service/client/message-wire";
import { memory_file_cache } from "../../../../files/memory-file-cache";
import { FakeAttachmentCache } from "../../../../files/testing/fake-attachment-cache";
import type { DownloadAccount } from "../../../../files/downloads/download-attachment";
import { FileMessage } from "../../FileMessage";

declare global {
  interface Window {
    __ready: boolean;
    file_message: typeof api;
  }
}

const query = new URLSearchParams(location.search);
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
new FakeAttachmentCache(install_fake_shell());
let account: DownloadAccount | null = null;

const list = document.createElement("div");
list.className = "message-list";
Object.assign(list.style, { height: "400px", overflowY: "auto", position: "relative" });
document.body.appendChild(list);
const root = createRoot(list);

const api = {
  sign_in(token: string, session: DownloadAccount) {
    set_session_access(token, session.sessionId);
    set_session_user_id(session.userId);
    memory_file_cache.set_session({ sessionId: session.sessionId, userId: session.userId });
    account = session;
  },
  /** Shows the file below a spacer of `gap` px, and `next` (when given) right after it. */
  show(file: AttachmentDescriptor, gap: number, next?: AttachmentDescriptor) {
    root.render(
      createElement(
        "div",
        null,
        createElement("div", { style: { height: `${gap}px` } }),
        createElement(FileMessage, { key: file.id, file, account: account!, own: false }),
        next ? createElement(FileMessage, { key: next.id, file: next, account: account!, own: false }) : null,
        createElement("div", { style: { height: "2000px" } }),
      ),
    );
  },
  /**
   * Scrolls to `top` and answers once the page has rendered two frames there, so its intersection
   * observers have looked at the new position; answers performance.now() of the scroll.
   */
  async scroll_to(top: number): Promise<number> {
    list.scrollTop = top;
    const at = performance.now();
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0))));
    return at;
  },
  /** When the page's first request whose path ends with `path` started (performance.now()), or null. */
  request_started(path: string): number | null {
    const entries = performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname.endsWith(path));
    return entries.length ? Math.min(...entries.map((e) => e.startTime)) : null;
  },
  text(): string {
    return list.textContent ?? "";
  },
};
window.file_message = api;
window.__ready = true;
