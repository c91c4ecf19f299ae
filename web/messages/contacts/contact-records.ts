// The contact record as GET /contacts lists it, and the name a contact is shown by.

export interface ContactRecord {
  id: string;
  displayName: string;
  accountNumber: string;
  username?: string;
  avatarId: number;
  online: boolean;
  /** The private name the user gave; empty when none. */
  remark: string;
}

/** The remark when set, else the display name. */
export const contact_name = (contact: Pick<ContactRecord, "displayName" | "remark">): string => (contact.remark.trim() !== "" ? contact.remark : contact.displayName);
