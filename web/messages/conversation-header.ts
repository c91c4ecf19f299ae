// The open conversation's header: a group's name, picture and counts, the file assistant, or the
// peer with remark and presence; the back button in a narrow window, the selection's count.
import type { ConversationRecord } from "./model/records";
import { conversation_title } from "./list/conversation-list-rules";
import type { ConversationHeaderProps } from "./view/ConversationHeader";
import { header_counts, type ConversationKind } from "./view/view-model";
import type { GroupRoster } from "./view/view-names";

export interface HeaderInput {
  active: ConversationRecord | null;
  kind: ConversationKind;
  roster: GroupRoster | null;
  name: string;
  avatarId: number | null;
  /** The peer's remark, if any. */
  remark: string | undefined;
  onBack?: () => void;
  onOpenGroupInfo?: () => void;
  onOpenDetails?: () => void;
  /** The selection while in selection mode. */
  selection: { count: number; busy: boolean } | null;
}

export function conversation_header({ active, kind, roster, name, avatarId, remark, onBack, onOpenGroupInfo, onOpenDetails, selection }: HeaderInput): ConversationHeaderProps | undefined {
  if (!active) return undefined;
  let header: ConversationHeaderProps;
  if (kind === "group") header = { kind: "group", name, avatarId: avatarId ?? undefined, counts: header_counts(active, roster), onOpenGroupInfo, onBack };
  else if (kind === "file-assistant") header = { kind: "file-assistant", name, onBack };
  else header = { kind: "direct", name: active.otherUser ? conversation_title(active, remark) : name, online: !!active.otherUser?.online, accountNumber: active.otherUser?.accountNumber, onOpenDetails: active.otherUser ? onOpenDetails : undefined, onBack };
  return selection ? { ...header, selection } : header;
}
