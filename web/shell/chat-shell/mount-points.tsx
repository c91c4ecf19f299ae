// Places of the signed-in layout whose views come later (the contacts directory, the dialogs).
// A view that would cover the chat is null until it exists: the layout then offers no way to open
// it, so nothing can cover the conversation with an empty overlay. The others render nothing yet.
import type { ComponentType, ReactNode } from "react";
import { UserDetails } from "../../messages/contacts/views/UserDetails";

type Props = Record<string, unknown> & { children?: ReactNode };

function empty(_props: Props): null {
  return null;
}

const not_built = null as ComponentType<Props> | null;

export { ContactsDirectory } from "../../messages/contacts/views/ContactsDirectory";
export { ConversationView } from "../../messages/ConversationView";
/** The contact details (overlay of a direct conversation, or embedded on the contacts page). */
export const ContactDetails = UserDetails as unknown as ComponentType<Props> | null;
export { AddContactDialog } from "../../messages/contacts/views/AddContactDialog";
export const CreateGroupDialog = empty;
/** The group-information dialog of the open group. */
export const GroupInfoDialog = not_built;
export { LanPanel } from "../../files/lan/LanPanel";
/** The landing of a group invitation (a URL token or a card in a message). */
export const GroupInvitationLanding = not_built;
