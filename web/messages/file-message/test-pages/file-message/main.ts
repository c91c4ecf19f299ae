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
  /** Shows the file below a spacer of `gap` px. */
  show(file: AttachmentDescriptor, gap: number) {
    root.render(
      createElement(
        "div",
        null,
        createElement("div", { style: { height: `${gap}px` } }),
        createElement(FileMessage, { file, account: account!, own: false }),
        createElement("div", { style: { height: "2000px" } }),
      ),
    );
  },
  scroll_to(top: number) {
    list.scrollTop = top;
  },
  text(): string {
    return list.textContent ?? "";
  },
};
window.file_message = api;
window.__ready = true;
