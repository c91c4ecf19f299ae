// Review scenes of group sharing over a scripted service inside the signed-in layout: the share
// dialog, the link dialog and the invitation landing; and the notification row's guides with a
// fake guide model. Never shipped.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { GroupLinkDialog } from "../messages/groups/GroupLinkDialog";
import { GroupShareDialog } from "../messages/groups/GroupShareDialog";
import { GroupInvitationDialog } from "../messages/invitations/GroupInvitationDialog";
import type { ConversationRecord } from "../messages/model/records";
import { direct, group } from "../messages/model/test-records";
import { NotificationSettingsRow, type BackgroundGuideModel, type NotificationRowModel } from "../notifications/NotificationSettingsRow";
import { api_base } from "../service/client/config";
import { set_session_access } from "../service/client/session-state";
import { Shell } from "./ConversationScene";
import { Frame } from "./Frame";

const nothing = () => {};
const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

const CONVERSATIONS: ConversationRecord[] = [
  group("g2", { group: { ...group("x").group!, name: "周末读书会", memberCount: 24 } }),
  group("g3", { group: { ...group("x").group!, name: "羽毛球约球群", avatarId: 6, memberCount: 12 } }),
  direct("c2", { otherUser: { ...direct("x").otherUser!, id: "u2", displayName: "林晓", accountNumber: "20002", avatarId: 2 } }),
];
const CONTACTS = [
  { id: "u2", displayName: "林晓", accountNumber: "20002", avatarId: 2, online: true, remark: "" },
  { id: "u3", displayName: "陈默", accountNumber: "20003", avatarId: 5, online: false, remark: "" },
  { id: "u4", displayName: "白露", accountNumber: "20004", avatarId: 7, online: true, remark: "" },
];

function install_scripted_service(): void {
  set_session_access("gallery-token", "gallery-session");
  localStorage.setItem("quorvin:recent-forward-recipients:me", JSON.stringify(["group:g2", "user:u2"]));
  const before = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(api_base())) return before(input, init);
    const path = url.slice(api_base().length);
    if (path === "/contacts") return json({ contacts: CONTACTS });
    if (path.endsWith("/registration-link")) return init?.method === "POST" ? json({ token: "Qv7nK2xT_w9a" }) : json({ enabled: true, canManage: true });
    if (path.startsWith("/group-invitations/")) return json({ status: "available", hidden: false, id: "g9", name: "产品设计小组", avatarId: 3, memberCount: 12 });
    return json({ error: "not_found" }, 404);
  };
}

function Scripted({ children }: { children: ReactNode }) {
  const [client] = useState(() => {
    install_scripted_service();
    return new QueryClient();
  });
  return <QueryClientProvider client={client}>{children}</QueryClientProvider>;
}

export function ShareDialogScene() {
  return (
    <Scripted>
      <Shell selected="c1">
        <GroupShareDialog
          group={{ id: "g1", name: "产品设计小组" }}
          userId="me"
          sessionId="gallery-session"
          online
          conversations={CONVERSATIONS}
          forwardSelection={async () => {}}
          onClose={nothing}
        />
      </Shell>
    </Scripted>
  );
}

export function LinkDialogScene() {
  return (
    <Scripted>
      <Shell selected="c1">
        <GroupLinkDialog groupId="g1" sessionId="gallery-session" onClose={nothing} deps={{ copy: async () => {}, share: async () => {} }} />
      </Shell>
    </Scripted>
  );
}

export function InvitationDialogScene() {
  return (
    <Scripted>
      <Shell selected="c1">
        <GroupInvitationDialog token="Qv7nK2xT_w9a" autoEnter={false} onClose={nothing} onEnter={nothing} />
      </Shell>
    </Scripted>
  );
}

const ROW: NotificationRowModel = {
  needsHomeScreen: true,
  enabled: false,
  busy: false,
  unavailable: "",
  configured: true,
  status: "",
  showStatus: true,
  toggle: nothing,
};

const BLOCKED_GUIDE: BackgroundGuideModel = {
  notificationStatus: "系统已关闭讯岚的通知，新消息不会弹出提醒。",
  openNotifications: nothing,
  open: nothing,
  retry: nothing,
  status: "后台服务未运行",
  error: "无法读取系统通知状态，请稍后重试。",
  retryRead: nothing,
  blocked: true,
};

function SettingsPage({ children }: { children: ReactNode }) {
  return (
    <Frame aside={false}>
      <main className="gallery" data-testid="gallery" style={{ maxWidth: 560 }}>
        <section className="settings-section" aria-label="通知">
          <h2 className="settings-section-title">通知</h2>
          {children}
        </section>
      </main>
    </Frame>
  );
}

/** The row of a variant that needs the home screen; its guide opens by itself after 900 ms (the browser's wording). */
export function IosInstallGuideScene() {
  return (
    <SettingsPage>
      <NotificationSettingsRow model={ROW} />
    </SettingsPage>
  );
}

/** The row with a blocked background guide; the review script opens its help. */
export function BackgroundGuideScene() {
  return (
    <SettingsPage>
      <NotificationSettingsRow model={{ ...ROW, needsHomeScreen: false, status: "系统通知已关闭", backgroundGuide: BLOCKED_GUIDE }} />
    </SettingsPage>
  );
}
