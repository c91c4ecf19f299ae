// A review and test scene: the signed-in layout in the desktop frame with fixture markup for the
// list, the conversation and the composer, and the real separator and dock. Never shipped.
import { useState } from "react";
import { FolderUp, Lock, Plus, UserPlus } from "lucide-react";
import { AppDock } from "../shell/chrome/AppDock";
import { SidebarResizer } from "../shell/chrome/SidebarResizer";
import type { ChatPage } from "../shell/chat-shell/navigation";
import { IconButton, SearchField, TextArea } from "../ui";
import { Frame } from "./Frame";

const PAGES: readonly ChatPage[] = ["chat", "contacts", "settings", "me"];

const ROWS = [
  { id: "c1", title: "产品设计小组", preview: "周航：评审材料已经放进群文件了", time: "10:42", unread: 12, group: true, pinned: true, avatar: "/group-avatars/3.jpg" },
  { id: "c2", title: "林晓", preview: "好的，下午三点见", time: "10:18", unread: 0, group: false, pinned: false, avatar: "/user-avatars/2.jpg" },
  { id: "c3", title: "陈默", preview: "[图片]", time: "昨天", unread: 3, group: false, pinned: false, avatar: "/user-avatars/5.jpg" },
  { id: "c4", title: "文件传输助手", preview: "报告.pdf", time: "周一", unread: 0, group: false, pinned: false, avatar: "/user-avatars/file-transfer-assistant.jpg" },
];

function log(text: string) {
  const element = document.querySelector('[data-testid="dock-log"]');
  if (element) element.textContent = `${element.textContent ?? ""}${text};`;
}

function number_param(params: URLSearchParams, name: string, fallback: number): number {
  const value = params.get(name);
  return value === null ? fallback : Number(value);
}

export function LayoutScene({ params }: { params: URLSearchParams }) {
  const first = params.get("page");
  const [page, set_page] = useState<ChatPage>(PAGES.includes(first as ChatPage) ? (first as ChatPage) : "chat");
  const [selected, set_selected] = useState(params.get("selected") ?? "c2");
  const [search, set_search] = useState("");
  const unread = number_param(params, "unread", 100);
  const requests = number_param(params, "requests", 120);
  const active = ROWS.find((row) => row.id === selected) ?? null;

  return (
    <Frame aside={false}>
      <main className="app-shell authenticated" data-testid="gallery">
        <div className="chat-shell dock-shell" data-page={page} data-mobile-pane={selected !== "" ? "chat" : "list"}>
          <aside className="conversation-panel">
            <header className="sidebar-header">
              <SearchField value={search} onValueChange={set_search} placeholder="搜索" aria-label="搜索会话" />
              <IconButton label="锁定">
                <Lock size={18} aria-hidden="true" />
              </IconButton>
              <IconButton label="添加联系人">
                <UserPlus size={18} aria-hidden="true" />
              </IconButton>
              <IconButton label="创建群聊">
                <Plus size={18} aria-hidden="true" />
              </IconButton>
            </header>
            <nav aria-label="会话">
              {ROWS.map((row) => (
                <button
                  key={row.id}
                  type="button"
                  className={["conversation-item", row.group && "is-group", row.pinned && "is-pinned", row.id === selected && "is-active"]
                    .filter(Boolean)
                    .join(" ")}
                  onClick={() => set_selected(row.id)}
                >
                  <span className="conversation-avatar">
                    <img src={row.avatar} alt="" />
                  </span>
                  <span className="conversation-body">
                    <span className="conversation-line">
                      <span className="conversation-title">{row.title}</span>
                      <span className="conversation-time">{row.time}</span>
                    </span>
                    <span className="conversation-line">
                      <span className="conversation-preview">{row.preview}</span>
                      {row.unread > 0 && <span className="conversation-unread">{row.unread}</span>}
                    </span>
                  </span>
                </button>
              ))}
            </nav>
          </aside>
          <SidebarResizer />
          <div className="dock-message-region" hidden={page === "settings" || page === "me"}>
            {active && (
              <>
                <header className="conversation-header">
                  <h2 className="conversation-header-title">{active.title}</h2>
                  <span className="conversation-header-subtitle issued-code">#10002</span>
                </header>
                <div className="message-list">
                  <div className="message-row">
                    <img className="message-avatar" src={active.avatar} alt="" />
                    <div className="message-content">
                      <div className="message-bubble-line">
                        <div className="message-bubble">评审几点开始？我想先把原型再过一遍。</div>
                        <span className="message-time">10:16</span>
                      </div>
                    </div>
                  </div>
                  <div className="message-row is-own">
                    <img className="message-avatar" src="/user-avatars/1.jpg" alt="" />
                    <div className="message-content">
                      <div className="message-bubble-line">
                        <div className="message-bubble">下午三点，会议室 B。材料我已经放进群文件了。</div>
                        <span className="message-time">10:17</span>
                      </div>
                    </div>
                  </div>
                  <div className="message-row">
                    <img className="message-avatar" src={active.avatar} alt="" />
                    <div className="message-content">
                      <div className="message-bubble-line">
                        <div className="message-bubble">好的，下午三点见</div>
                        <span className="message-time">10:18</span>
                      </div>
                    </div>
                  </div>
                </div>
                <div className="composer-area">
                  <IconButton label="发送文件">
                    <FolderUp size={18} aria-hidden="true" />
                  </IconButton>
                  <TextArea variant="composer" placeholder="输入消息" aria-label="输入消息" rows={1} />
                </div>
              </>
            )}
          </div>
          {(page === "settings" || page === "me") && (
            <section className="account-page">
              <header className="account-page-header">
                <h2 className="account-page-title">{page === "settings" ? "设置" : "我"}</h2>
              </header>
            </section>
          )}
          <AppDock
            page={page}
            avatarId={1}
            unread={unread}
            requestCount={requests}
            onChange={(item) => {
              log(item);
              set_page(item);
            }}
          />
        </div>
        <p className="gallery-log" data-testid="dock-log" hidden />
      </main>
    </Frame>
  );
}
