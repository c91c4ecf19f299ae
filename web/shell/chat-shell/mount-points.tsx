// The views the signed-in layout places over or beside the chat (the contacts directory, the
// dialogs). A covering view is typed as possibly null: while one is null the layout offers no way
// to open it, so nothing can cover the conversation with an empty overlay.
import type { ComponentType, ReactNode } from "react";
import { UserDetails } from "../../messages/contacts/views/UserDetails";
import { GroupInfoPanel, type GroupInfoPanelProps } from "../../messages/groups/GroupInfoPanel";
import { AvatarEditor } from "../avatar-editor/AvatarEditor";
import { GroupInvitationDialog } from "../../messages/invitations/GroupInvitationDialog";

type Props = Record<string, unknown> & { children?: ReactNode };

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
export { LanPanel } from "../../files/lan/LanPanel";
/** The landing of a group invitation (a URL token or a card in a message). */
export const GroupInvitationLanding = GroupInvitationDialog as unknown as ComponentType<Props> | null;
