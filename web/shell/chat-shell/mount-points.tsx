// Places of the signed-in layout whose views come later (the contacts directory, the dialogs).
// A view that would cover the chat is null until it exists: the layout then offers no way to open
// it, so nothing can cover the conversation with an empty overlay. The others render nothing yet.
import type { ComponentType, ReactNode } from "react";
import { UserDetails } from "../../messages/contacts/views/UserDetails";
import { GroupInfoPanel, type GroupInfoPanelProps } from "../../messages/groups/GroupInfoPanel";
import { AvatarEditor } from "../avatar-editor/AvatarEditor";
import { GroupInvitationDialog } from "../../messages/invitations/GroupInvitationDialog";

type Props = Record<string, unknown> & { children?: ReactNode };

function empty(_props: Props): null {
  return null;
}

export { ContactsDirectory } from "../../messages/contacts/views/ContactsDirectory";
export { ConversationView } from "../../messages/ConversationView";
/** The contact details (overlay of a direct conversation, or embedded on the contacts page). */
export const ContactDetails = UserDetails as unknown as ComponentType<Props> | null;
export { AddContactDialog } from "../../messages/contacts/views/AddContactDialog";
export { CreateGroupDialog } from "../../messages/groups/CreateGroupDialog";
/** The group-information dialog of the open group, with the shell's picture editor. */
function GroupInfoWithEditor(props: GroupInfoPanelProps) {
  return (
    <GroupInfoPanel
      {...props}
      renderAvatarEditor={(editor) => (
        <AvatarEditor kind="group" avatarId={editor.avatarId} currentAvatarId={editor.avatarId} onClose={editor.onClose} onConfirm={editor.onConfirm} />
      )}
    />
  );
}
export const GroupInfoDialog = GroupInfoWithEditor as unknown as ComponentType<Props> | null;
export const LanPanel = empty;
/** The landing of a group invitation (a URL token or a card in a message). */
export const GroupInvitationLanding = GroupInvitationDialog as unknown as ComponentType<Props> | null;
