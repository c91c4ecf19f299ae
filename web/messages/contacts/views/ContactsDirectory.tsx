// The contacts page of the sidebar: incoming friend requests, the groups of the conversation list
// and the contacts, each filtered by the sidebar search with the matches marked.
import { useQuery } from "@tanstack/react-query";
import { useMemo, useState, type ReactNode } from "react";
import { ChevronDown } from "lucide-react";
import { GroupAvatarImage, UserAvatarImage } from "../../../avatars/AvatarImage";
import { border_style, use_dominant_border } from "../../../avatars/use-dominant-border";
import type { ContactRequestRecord, ConversationRecord } from "../../model/records";
import { HighlightedText } from "../../view/HighlightedText";
import { use_query_client_or_idle } from "../../view/use-group-roster";
import type { ContactRecord } from "../contact-records";
import { contacts_query } from "../contacts-query";
import { group_counts_text, request_line, search_key, visible_contacts, visible_groups, visible_requests } from "../contacts-rules";

type LoadStatus = "loading" | "ready" | "error";

export interface ContactsDirectoryProps {
  query: string;
  userId: string;
  conversations: readonly ConversationRecord[];
  contactRequests: readonly ContactRequestRecord[];
  selectedRequestId: string;
  onSelectRequest: (id: string) => void;
  selectedContactId: string;
  onSelectContact: (contact: ContactRecord) => void;
  /** Opens a group's conversation. */
  onOpen: (conversationId: string) => void;
  conversationLoad?: LoadStatus;
  conversationSnapshotReady?: boolean;
  retryConversations?: () => void;
  requestLoad?: LoadStatus;
  requestsReady?: boolean;
  retryRequests?: () => void;
}

function Retry({ text, onRetry }: { text: string; onRetry?: () => void }) {
  return (
    <button type="button" className="contacts-retry" onClick={() => onRetry?.()}>
      {text}
    </button>
  );
}

function Section({ title, count, children }: { title: string; count: string; children: ReactNode }) {
  const [open, set_open] = useState(true);
  return (
    <section className="contacts-section" data-open={open ? "true" : "false"}>
      <button type="button" className="contacts-section-heading" aria-expanded={open} onClick={() => set_open(!open)}>
        <ChevronDown className="contacts-section-chevron" size={14} aria-hidden />
        <span className="contacts-section-title">{title}</span>
        <span className="contacts-section-count">{count}</span>
      </button>
      {open && children}
    </section>
  );
}

export function ContactsDirectory(p: ContactsDirectoryProps) {
  const key = search_key(p.query);
  const { client, provided } = use_query_client_or_idle();
  const contacts = useQuery({ ...contacts_query(p.userId), enabled: provided }, client);
  const requests = useMemo(() => visible_requests(p.contactRequests, key), [p.contactRequests, key]);
  const groups = useMemo(() => visible_groups(p.conversations, key), [p.conversations, key]);
  const people = useMemo(() => visible_contacts(contacts.data ?? [], key), [contacts.data, key]);
  const request_load = p.requestLoad ?? "ready";
  const requests_ready = p.requestsReady ?? true;
  const snapshot_ready = p.conversationSnapshotReady ?? true;
  const searching = key !== "";

  return (
    <div className="contacts-directory">
      {request_load === "error" && <Retry text="好友请求加载失败，点击重试" onRetry={p.retryRequests} />}
      {!requests_ready && request_load !== "error" && <p className="contacts-status">正在加载好友请求…</p>}
      {p.contactRequests.length > 0 && (
        <section className="contacts-section contacts-requests">
          <h2 className="contacts-section-heading contacts-section-static">
            <span className="contacts-section-title">好友请求</span>
            <span className="contacts-section-count">{requests.length}</span>
          </h2>
          {requests.length === 0 ? (
            <p className="contacts-status">未找到匹配的好友请求</p>
          ) : (
            <ul className="contacts-list">
              {requests.map((r) => (
                <li key={r.id}>
                  <button
                    type="button"
                    className="contacts-entry contacts-request"
                    aria-current={p.selectedRequestId === r.id || undefined}
                    data-selected={p.selectedRequestId === r.id ? "true" : undefined}
                    onClick={() => p.onSelectRequest(r.id)}
                  >
                    <UserAvatarImage className="contacts-avatar" avatarId={r.user.avatarId} alt="" />
                    <span className="contacts-entry-text">
                      <span className="contacts-entry-name">
                        <HighlightedText text={r.user.displayName} query={p.query} />
                      </span>
                      <span className="contacts-entry-line">
                        <HighlightedText text={request_line(r, key)} query={p.query} />
                      </span>
                    </span>
                    <span className="contacts-request-dot" role="img" aria-label="待处理好友请求" title="待处理好友请求" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </section>
      )}

      <Section title="群聊" count={snapshot_ready ? String(groups.length) : "—"}>
        {p.conversationLoad === "error" && <Retry text="群聊列表未能更新，点击重试" onRetry={p.retryConversations} />}
        {!snapshot_ready ? (
          p.conversationLoad !== "error" && <p className="contacts-status">正在加载群聊…</p>
        ) : groups.length === 0 ? (
          <p className="contacts-status">{searching ? "暂无匹配的群组" : "暂无已加入的群组"}</p>
        ) : (
          <ul className="contacts-list">
            {groups.map((c) => (
              <li key={c.id}>
                <button type="button" className="contacts-entry contacts-group" onClick={() => p.onOpen(c.id)}>
                  <BorderedGroupAvatar avatarId={c.group?.avatarId ?? 1} />
                  <span className="contacts-entry-text">
                    <span className="contacts-entry-name">
                      <HighlightedText text={c.group?.name ?? ""} query={p.query} />
                    </span>
                    <span className="contacts-entry-line">{group_counts_text(c.group)}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>

      <Section title="联系人" count={contacts.data ? String(people.length) : "—"}>
        {contacts.isError && (
          <Retry text={contacts.data ? "联系人列表未能更新，点击重试" : "联系人加载失败，点击重试"} onRetry={() => void contacts.refetch()} />
        )}
        {contacts.data === undefined ? (
          !contacts.isError && <p className="contacts-status">正在加载联系人…</p>
        ) : people.length === 0 ? (
          <p className="contacts-status">{searching ? "未找到匹配的联系人" : "暂无联系人，点击右上角添加"}</p>
        ) : (
          <ul className="contacts-list">
            {people.map(({ contact, name, byDisplayName }) => (
              <li key={contact.id}>
                <button
                  type="button"
                  className="contacts-entry contacts-contact"
                  aria-current={p.selectedContactId === contact.id || undefined}
                  data-selected={p.selectedContactId === contact.id ? "true" : undefined}
                  onClick={() => p.onSelectContact(contact)}
                >
                  <span className="contacts-presence" data-online={contact.online ? "true" : "false"}>
                    <UserAvatarImage className="contacts-avatar" avatarId={contact.avatarId} alt="" />
                    <span className="contacts-presence-dot" aria-label={contact.online ? "在线" : "离线"} />
                  </span>
                  <span className="contacts-entry-text">
                    <span className="contacts-entry-name">
                      <HighlightedText text={name} query={p.query} />
                    </span>
                    <span className="contacts-entry-line">
                      {contact.accountNumber !== "" && (
                        <span className="contacts-number">
                          #<HighlightedText text={contact.accountNumber} query={p.query} />
                        </span>
                      )}
                      {byDisplayName && (
                        <span className="contacts-behind">
                          昵称：<HighlightedText text={contact.displayName} query={p.query} />
                        </span>
                      )}
                    </span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </div>
  );
}

/** A group's picture with its dominant colour as the border. */
function BorderedGroupAvatar({ avatarId }: { avatarId: number }) {
  return <GroupAvatarImage className="contacts-avatar" style={border_style(use_dominant_border(avatarId))} avatarId={avatarId} alt="" />;
}
