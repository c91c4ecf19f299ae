// A group invitation card in a bubble: the group's name (with the search hit marked) and the way
// into the landing. The name is the sender's claim and is drawn as text only.
import { ChevronRight, UsersRound } from "lucide-react";
import { HighlightedText } from "../view/HighlightedText";
import type { InviteCard } from "../model/invite-card";

export interface InvitationCardProps {
  card: InviteCard;
  /** The open search hit's query, when this message is the hit. */
  query?: string;
  onOpen?: (token: string) => void;
}

export function InvitationCard({ card, query, onOpen }: InvitationCardProps) {
  return (
    <button type="button" className="group-invite-card" disabled={!onOpen} onClick={() => onOpen?.(card.token)}>
      <span className="group-invite-card-title">群聊邀请</span>
      <span className="group-invite-card-group">
        <UsersRound className="group-invite-card-icon" size={18} aria-hidden="true" />
        <span className="group-invite-card-name">
          <HighlightedText text={card.name} query={query ?? ""} />
        </span>
      </span>
      <span className="group-invite-card-footer">
        查看群聊邀请
        <ChevronRight size={14} aria-hidden="true" />
      </span>
    </button>
  );
}
