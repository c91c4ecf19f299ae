// Review scenes of groups over a scripted service inside the signed-in layout: the information
// panel of a group the viewer owns, its member directory, a member's mute sheet, and the
// create-group dialog with two contacts chosen. Never shipped.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useState, type ReactNode } from "react";
import { CreateGroupDialog } from "../messages/groups/CreateGroupDialog";
import { GroupInfoPanel } from "../messages/groups/GroupInfoPanel";
import { MuteSheet } from "../messages/groups/GroupDialogs";
import type { ContactRecord } from "../messages/contacts/contact-records";
import { group } from "../messages/model/test-records";
import { api_base } from "../service/client/config";
import { set_session_access } from "../service/client/session-state";
import { Shell } from "./ConversationScene";

const nothing = () => {};

const CONTACTS: ContactRecord[] = [
  { id: "u2", displayName: "林晓", accountNumber: "20002", avatarId: 2, online: true, remark: "老同学" },
  { id: "u3", displayName: "陈默", accountNumber: "20003", avatarId: 5, online: false, remark: "" },
  { id: "u4", displayName: "白露", accountNumber: "20004", avatarId: 7, online: true, remark: "" },
  { id: "u5", displayName: "周航", accountNumber: "20005", avatarId: 9, online: false, remark: "" },
  { id: "u6", displayName: "许诺", accountNumber: "20006", avatarId: 4, online: false, remark: "" },
];

const MEMBERS = [
  { id: "me", displayName: "我", personalDisplayName: "苏青禾", accountNumber: "20001", avatarId: 1, online: true, role: "OWNER" },
  { id: "u2", displayName: "林晓", personalDisplayName: "林晓", accountNumber: "20002", avatarId: 2, online: true, role: "ADMIN" },
  { id: "u3", displayName: "陈默", personalDisplayName: "陈默", accountNumber: "20003", avatarId: 5, online: false, role: "MEMBER", mutedUntil: new Date(Date.now() + 5 * 3_600_000).toISOString() },
  { id: "u4", displayName: "白露", personalDisplayName: "白露", accountNumber: "20004", avatarId: 7, online: true, role: "MEMBER" },
  { id: "u7", displayName: "江帆", personalDisplayName: "江帆", groupNickname: "帆帆", accountNumber: "20007", avatarId: 11, online: false, role: "MEMBER" },
  { id: "u8", displayName: "赵一鸣", personalDisplayName: "赵一鸣", accountNumber: "20008", avatarId: 12, online: true, role: "MEMBER" },
  { id: "u9", displayName: "孙悦", personalDisplayName: "孙悦", accountNumber: "20009", avatarId: 13, online: false, role: "MEMBER" },
  { id: "u10", displayName: "钱多多", personalDisplayName: "钱多多", accountNumber: "20010", avatarId: 14, online: false, role: "MEMBER" },
  { id: "u11", displayName: "李想", personalDisplayName: "李想", accountNumber: "20011", avatarId: 15, online: true, role: "MEMBER" },
];
const PENDING = [{ id: "u6", displayName: "许诺", accountNumber: "20006", inviterName: "白露" }];

const GROUP = group("g1", {
  group: {
    name: "产品设计小组",
    avatarId: 3,
    memberCount: MEMBERS.length,
    onlineMemberCount: 5,
    ownerUserId: "me",
    inviteApprovalRequired: true,
    memberContactRestricted: false,
    fileSharingRestricted: true,
  },
});

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function install_scripted_service(): void {
  set_session_access("gallery-token", "gallery-session");
  const before = window.fetch.bind(window);
  window.fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.startsWith(api_base())) return before(input, init);
    const path = url.slice(api_base().length);
    if (path === "/contacts") return json({ contacts: CONTACTS });
    if (path === "/conversations/g1/members") return json({ members: MEMBERS, pendingMembers: PENDING });
    if (path === "/conversations/g1/mute") return json({ mutedUntil: null });
    if (path.startsWith("/message-retention/")) return json({ retention: "3d" });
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

const panel_props = { sessionId: "gallery-session", selfUserId: "me", conversation: GROUP, reload: nothing, onClose: nothing, onShare: nothing, renderAvatarEditor: () => null };

/** The information panel of a group the viewer owns, with a pending invitation. */
export function GroupInfoScene() {
  return (
    <Scripted>
      <Shell selected="g1">
        <GroupInfoPanel {...panel_props} />
      </Shell>
    </Scripted>
  );
}

/** The member directory (the review script opens it from the panel). */
export function MemberDirectoryScene() {
  return <GroupInfoScene />;
}

/** A member's mute sheet with five hours left. */
export function MuteSheetScene() {
  const member = MEMBERS[2]!;
  return (
    <Scripted>
      <Shell selected="g1">
        <MuteSheet name={member.displayName} mutedUntil={member.mutedUntil!} onConfirm={nothing} onClose={nothing} />
      </Shell>
    </Scripted>
  );
}

/** Creating a group; the review script picks two contacts and types a name. */
export function CreateGroupScene() {
  return (
    <Scripted>
      <Shell selected="">
        <CreateGroupDialog selfUser={{ id: "me", displayName: "苏青禾", avatarId: 1 }} sessionId="gallery-session" onClose={nothing} onCreated={nothing} />
      </Shell>
    </Scripted>
  );
}
