// The group panel's model in React: the roster under the view's own key, the contacts (remarks
// and the add sheet's candidates), the viewer's role and the group's settings with the
// optimistic switches over them. The operations live in GroupPanelModel.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useQuery } from "@tanstack/react-query";
import { api_request } from "../../service/client/api";
import { contacts_query } from "../contacts/contacts-query";
import type { ConversationRecord } from "../model/records";
import { use_query_client_or_idle } from "../view/use-group-roster";
import { contact_remarks, group_roster_query } from "../view/view-names";
import { group_api, type GroupApi } from "./group-api";
import type { GroupRole } from "../model/message-rules";
import { as_role, group_rights } from "./group-permissions";
import { GroupPanelModel, roster_status, type PanelQueries } from "./group-panel-model";
import { sort_group_members, type ShownMember } from "./member-order";

export interface GroupPanelInput {
  sessionId: string;
  selfUserId: string;
  conversation: ConversationRecord;
  reload: () => void;
  applyAvatar?: (conversationId: string, oldAvatarId: number, newAvatarId: number) => void;
  onClose: () => void;
  api?: GroupApi;
}

export function use_group_panel(input: GroupPanelInput) {
  const { sessionId, selfUserId, conversation } = input;
  const { client, provided } = use_query_client_or_idle();
  const roster = useQuery(
    { ...group_roster_query(sessionId, conversation.id, (path) => api_request(path, { expectedSessionId: sessionId })), enabled: provided },
    client,
  );
  const contacts = useQuery({ ...contacts_query(selfUserId, () => sessionId), enabled: provided }, client);
  const latest = useRef(input);
  latest.current = input;
  const [model] = useState(
    () =>
      new GroupPanelModel({
        api: input.api ?? group_api(sessionId),
        queries: client as unknown as PanelQueries,
        sessionId,
        conversationId: conversation.id,
        selfUserId,
        reload: () => latest.current.reload(),
        applyAvatar: (old_id, new_id) => latest.current.applyAvatar?.(latest.current.conversation.id, old_id, new_id),
        close: () => latest.current.onClose(),
      }),
  );
  useEffect(() => {
    model.attach();
    return () => model.detach();
  }, [model]);
  const state = useSyncExternalStore(model.subscribe, () => model.state);

  const remarks = useMemo(() => contact_remarks(contacts.data ?? []), [contacts.data]);
  const members: ShownMember[] = useMemo(() => sort_group_members(roster.data?.members ?? [], remarks), [roster.data, remarks]);
  const group = conversation.group;
  const own = roster.data?.members.find((m) => m.id === selfUserId);
  const viewerRole: GroupRole = own ? as_role(own.role) : group?.ownerUserId === selfUserId ? "OWNER" : "MEMBER";
  const own_contact = group?.memberContactRestricted ?? false;
  const own_approval = group?.inviteApprovalRequired ?? false;
  const own_files = group?.fileSharingRestricted ?? false;
  useEffect(
    () => model.observe_group({ memberContactRestricted: own_contact, inviteApprovalRequired: own_approval, fileSharingRestricted: own_files }),
    [model, own_contact, own_approval, own_files],
  );
  // A switch the user changed shows its held value until the group's own value moves.
  const settings = { memberContactRestricted: own_contact, inviteApprovalRequired: own_approval, fileSharingRestricted: own_files, ...state.switches };
  const contact_ids = useMemo(() => new Set((contacts.data ?? []).map((c) => c.id)), [contacts.data]);
  const rights_of = (member: { id: string; role?: string }) =>
    group_rights({ viewerRole, targetRole: member.role, self: member.id === selfUserId, settings, isContact: contact_ids.has(member.id) });
  const accessible = roster.data !== null;
  return {
    model,
    state,
    roster: roster.data ?? null,
    rosterLoading: roster.isPending && provided,
    rosterStatus: roster_status({ data: roster.isPending ? undefined : roster.data, isError: roster.isError }),
    retryRoster: () => void roster.refetch(),
    members,
    own,
    viewerRole,
    selfRights: group_rights({ viewerRole, targetRole: viewerRole, self: true, settings }),
    rightsOf: (member: { id: string; role?: string }) => (accessible ? rights_of(member) : group_rights({ viewerRole: "MEMBER", targetRole: "OWNER", self: false, settings })),
    settings,
    contacts: contacts.data ?? null,
    contactsError: contacts.isError,
    contactsLoading: contacts.isPending && provided,
    retryContacts: () => void contacts.refetch(),
    remarks,
  };
}
