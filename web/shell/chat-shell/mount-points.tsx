// Places of the signed-in layout whose views come later (the conversation views, the profile
// page, the lock screen, the dialogs). Each takes its final props and renders nothing yet.
import type { ReactNode } from "react";

type Props = Record<string, unknown> & { children?: ReactNode };

function empty(_props: Props): null {
  return null;
}

export const ContactsDirectory = empty;
export { ConversationView } from "../../messages/ConversationView";
export const ContactDetails = empty;
export const AddContactDialog = empty;
export const CreateGroupDialog = empty;
export const GroupInfoDialog = empty;
export const LanPanel = empty;
export const GroupInvitationLanding = empty;
