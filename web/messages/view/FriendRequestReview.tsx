// An incoming friend request shown in place of a conversation: who, from where, when, the note,
// and (once the chat core can answer requests) the two answers.
import { useEffect, useState } from "react";
import { Button } from "../../ui";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { format_request_time } from "../model/conversation-time";
import { request_note_text, request_source_text } from "./view-names";

export const REVIEW_FAILURE = "处理失败，请稍后重试。";

export interface ReviewRequest {
  id: string;
  user: { displayName: string; accountNumber?: string; avatarId?: number };
  source: string;
  sourceGroupName?: string;
  createdAt: string;
  message: string;
}

export interface FriendRequestReviewProps {
  request: ReviewRequest;
  /** Answers the request; without it the answers are not offered. */
  respond?: (request_id: string, accept: boolean) => Promise<unknown>;
}

export function FriendRequestReview({ request, respond }: FriendRequestReviewProps) {
  const [busy, set_busy] = useState(false);
  const [failed, set_failed] = useState(false);
  useEffect(() => {
    set_failed(false);
    set_busy(false);
  }, [request.id]);

  const answer = async (accept: boolean) => {
    if (!respond || busy) return;
    set_busy(true);
    set_failed(false);
    try {
      await respond(request.id, accept);
    } catch {
      set_failed(true);
    } finally {
      set_busy(false);
    }
  };

  const name = request.user.displayName;
  return (
    <section className="conversation-request" aria-label="好友申请">
      <header className="conversation-request-header">
        <UserAvatarImage className="conversation-request-avatar" avatarId={request.user.avatarId} alt="" />
        <div>
          <h2 className="conversation-request-name">{name}</h2>
          {request.user.accountNumber && <p className="conversation-request-number">#{request.user.accountNumber}</p>}
        </div>
      </header>
      <p className="conversation-request-lead">希望与你成为好友</p>
      <dl className="conversation-request-facts">
        <dt>来源</dt>
        <dd>{request_source_text(request.source, request.sourceGroupName ?? "")}</dd>
        <dt>申请时间</dt>
        <dd>{format_request_time(request.createdAt)}</dd>
        <dt>验证留言</dt>
        <dd className="conversation-request-note">{request_note_text(request.message)}</dd>
      </dl>
      {failed && (
        <p className="conversation-request-error" role="alert">
          {REVIEW_FAILURE}
        </p>
      )}
      {respond && (
        <div className="conversation-request-actions">
          <Button variant="secondary" disabled={busy} onClick={() => void answer(false)}>
            拒绝
          </Button>
          <Button disabled={busy} onClick={() => void answer(true)}>
            通过申请
          </Button>
        </div>
      )}
    </section>
  );
}
