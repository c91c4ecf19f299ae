// Review scenes of the contacts area over a scripted service inside the signed-in layout: the
// contacts page with a contact's details, the add-contact dialog, and a user's details as a
// dialog over a direct conversation. Never shipped.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { AddContactDialog } from "../messages/contacts/views/AddContactDialog";
import { ContactsDirectory } from "../messages/contacts/views/ContactsDirectory";
import { UserDetails } from "../messages/contacts/views/UserDetails";
import type { ContactRecord } from "../messages/contacts/contact-records";
import { SidebarHeader } from "../messages/list/SidebarHeader";
import type { ContactRequestRecord, ConversationRecord } from "../messages/model/records";
import { group } from "../messages/model/test-records";
import { api_base } from "../service/client/config";
import { set_session_access } from "../service/client/session-state";
import { AppDock } from "../shell/chrome/AppDock";
import { SidebarResizer } from "../shell/chrome/SidebarResizer";
import { Shell } from "./ConversationScene";
import { Frame } from "./Frame";

const nothing = () => {};
const resolved = async () => {};

const CONTACTS: ContactRecord[] = [
  { id: "u2", displayName: "林晓", accountNumber: "20002", avatarId: 2, online: true, remark: "老同学" },
  { id: "u3", displayName: "陈默", accountNumber: "20003", avatarId: 5, online: false, remark: "" },
  { id: "u4", displayName: "白露", accountNumber: "20004", avatarId: 7, online: true, remark: "" },
  { id: "u5", displayName: "周航", accountNumber: "20005", avatarId: 9, online: false, remark: "" },
];

const REQUESTS: ContactRequestRecord[] = [
  { id: "r1", user: { id: "u8", displayName: "赵一鸣", avatarId: 11 }, message: "我是读书会的一鸣", source: "group", sourceGroupName: "周末读书会", createdAt: "2026-02-14T09:30:00.000Z" },
  { id: "r2", user: { id: "u9", displayName: "孙悦", avatarId: 13 }, message: "", source: "number_search", sourceGroupName: "", createdAt: "2026-02-13T18:02:00.000Z" },
];

const profile = (name: string, members: number, online: number): ConversationRecord["group"] => ({
  name,
  avatarId: 3,
  memberCount: members,
  onlineMemberCount: online,
  ownerUserId: "me",
  inviteApprovalRequired: false,
  memberContactRestricted: false,
  fileSharingRestricted: false,
});
const GROUPS: ConversationRecord[] = [group("g1", { group: profile("产品设计小组", 5, 3) }), group("g2", { group: profile("周末读书会", 24, 7) })];

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

/** A signed-in session whose service calls the page answers itself; anything else is refused. */
function install_scripted_service(): void {
  set_session_access("gallery-token", "gallery-session");
  const before = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(api_base())) return before(input, init);
    const path = url.slice(api_base().length);
    if (path === "/contacts") return json({ contacts: CONTACTS });
    if (path.startsWith("/users/lookup")) return json({ user: { id: "u6", displayName: "许诺", accountNumber: "20006", avatarId: 4, isContact: false, pendingRequest: false } });
    if (path.endsWith("/mutual-groups")) return json({ groups: [{ id: "g1", name: "产品设计小组", avatarId: 3 }, { id: "g2", name: "周末读书会", avatarId: 5 }] });
    if (path.startsWith("/message-retention/")) return json({ retention: "1d" });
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

/** The contacts page: requests, groups and contacts, with the remarked contact's details beside. */
export function ContactsPageScene() {
  return (
    <Scripted>
      <Frame aside={false}>
        <main className="app-shell authenticated" data-testid="gallery">
          <div className="chat-shell dock-shell" data-page="contacts" data-contact-details="true" data-mobile-pane="list">
            <aside className="conversation-panel contacts-panel" aria-label="联系人">
              <SidebarHeader scope="contacts" reconnecting={false} query="" onQueryChange={nothing} onAddContact={nothing} />
              <ContactsDirectory
                query=""
                userId="me"
                conversations={GROUPS}
                contactRequests={REQUESTS}
                selectedRequestId=""
                onSelectRequest={nothing}
                selectedContactId="u2"
                onSelectContact={nothing}
                onOpen={nothing}
              />
            </aside>
            <SidebarResizer />
            <UserDetails embedded user={CONTACTS[0]!} currentUserId="me" onBack={nothing} onOpenDirect={resolved} onCall={nothing} />
            <AppDock page="contacts" avatarId={1} unread={3} requestCount={REQUESTS.length} onChange={nothing} />
          </div>
        </main>
      </Frame>
    </Scripted>
  );
}

/** The add-contact dialog over the chats; the review script types a number into it. */
export function AddContactScene() {
  return (
    <Scripted>
      <Shell selected="c2">
        <AddContactDialog auth={{ sessionId: "gallery-session", user: { id: "me", accountNumber: "20001" } }} onClose={nothing} />
      </Shell>
    </Scripted>
  );
}

/** A contact's details as the dialog over their direct conversation. */
export function UserDetailsScene() {
  return (
    <Scripted>
      <Shell selected="c2">
        <UserDetails user={CONTACTS[0]!} currentUserId="me" directConversationId="c2" onClose={nothing} onOpenDirect={resolved} onCall={nothing} />
      </Shell>
    </Scripted>
  );
}
