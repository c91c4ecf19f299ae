// A user's details: names, picture, number, remark, the chat and call buttons, the groups shared
// with them, adding them and, for a contact, the row of the auto-delete sheet. A page of the contacts area
// ("返回联系人") or a dialog over a conversation.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { ChevronLeft } from "lucide-react";
import { AvatarImage, UserAvatarImage } from "../../../avatars/AvatarImage";
import { FILE_TRANSFER_AVATAR } from "../../../avatars/avatar-ids";
import { ApiError } from "../../../service/client/api-error";
import { current_session_id } from "../../../service/client/session-state";
import { Button, ConfirmDialog, Modal, ModalBody } from "../../../ui";
import { GroupRoleBadge } from "../../view/GroupRoleBadge";
import { NameDialog } from "../../view/NameDialog";
import { use_query_client_or_idle } from "../../view/use-group-roster";
import { RetentionSheet } from "../../retention/RetentionSetting";
import { AddContactDialog } from "./AddContactDialog";
import { remark_texts, save_remark, type FoundUser } from "../contacts-api";
import { contacts_query } from "../contacts-query";
import { copy_plain_text } from "../copy-plain-text";
import { MutualGroupsSheet, use_mutual_groups } from "./MutualGroupsSheet";
import { member_restriction } from "../restriction";

export const details_texts = {
  title: "用户详情",
  assistant: "文件传输助手",
  back: "返回联系人",
  copy_name: "复制昵称",
  copy_number: "复制号码",
  name_copied: "昵称已复制",
  number_copied: "号码已复制",
  copy_failed: "复制失败，请稍后重试。",
  set_remark: "设置备注",
  assistant_text: "发送文件、图片或文字，在登录此账号的设备间同步。只有你自己可以访问此会话。",
  chat: "聊天",
  voice: "语音",
  video: "视频",
  chat_not_allowed: "当前群权限或成员状态不允许发起单聊。",
  open_failed: "无法打开会话，请稍后重试",
  mutual: "共同的群聊",
  send: "发送消息",
  opening: "正在打开会话…",
  add: "添加联系人",
  requested: "已申请，等待对方处理",
  retention: "自动删除记录",
  retention_title: "自动删除与该联系人的记录",
  delete: "删除联系人",
  delete_notice: "删除联系人功能尚未上线，敬请期待。",
  contacts_failed: "无法加载好友关系，请关闭详情后重试。",
} as const;

export const COPIED_MS = 1_600;

export interface DetailsUser {
  id: string;
  displayName: string;
  accountNumber?: string;
  avatarId?: number;
  isFileAssistant?: boolean;
  /** The personal display name shown in a group. */
  personalDisplayName?: string;
  groupNickname?: string;
}

/** Opened from a group: its name, the roles and whether it keeps plain members apart. */
export interface DetailsGroup {
  id: string;
  name: string;
  viewerRole: string;
  memberRole: string;
  memberContactRestricted: boolean;
}

export interface UserDetailsProps {
  user: DetailsUser;
  currentUserId: string;
  /** The session the calls belong to (the current one by default). */
  sessionId?: string;
  /** A page of the contacts area; otherwise a dialog. */
  embedded?: boolean;
  onBack?: () => void;
  onClose?: () => void;
  directConversationId?: string;
  group?: DetailsGroup;
  /** The service can be reached (the mutual groups wait otherwise). */
  online?: boolean;
  onOpenGroupChat?: (conversationId: string, peerId: string, signal?: AbortSignal) => Promise<void>;
  onOpenMemberChat?: (groupId: string, otherUserId: string, signal?: AbortSignal) => Promise<void>;
  /** Opens the direct conversation with the user and shows it, unless the signal (the details closed) aborted first. */
  onOpenDirect?: (otherUserId: string, signal?: AbortSignal) => Promise<void>;
  onCall?: (kind: "voice" | "video") => void;
  onContactsChanged?: () => void;
  copy?: (text: string) => Promise<void>;
  /** Rows of the group's context for managers ("设置禁言", "移出群聊"). */
  groupRows?: ReactNode;
}

type Copied = "name" | "number" | null;

export function UserDetails(props: UserDetailsProps) {
  const { user, currentUserId, embedded = false, group } = props;
  const session_id = props.sessionId ?? current_session_id() ?? "";
  const { client, provided } = use_query_client_or_idle();
  const contacts = useQuery({ ...contacts_query(currentUserId), enabled: provided }, client);
  const contact = contacts.data?.find((c) => c.id === user.id);
  const is_contact = contact !== undefined;
  const assistant = user.isFileAssistant === true;
  const self = user.id === currentUserId && !assistant;
  const other = !assistant && !self;
  const rule = member_restriction({
    restricted: group?.memberContactRestricted ?? false,
    viewerRole: group?.viewerRole,
    memberRole: group?.memberRole,
    isContact: is_contact,
  });
  const number = user.accountNumber && (rule.numberShown || self) ? user.accountNumber : "";
  const name = (group && user.personalDisplayName?.trim()) || user.displayName;

  const [copied, set_copied] = useState<Copied>(null);
  const [copy_error, set_copy_error] = useState("");
  const copy_timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [remark_open, set_remark_open] = useState(false);
  const [adding, set_adding] = useState(false);
  const [requested, set_requested] = useState(false);
  const [delete_notice, set_delete_notice] = useState(false);
  const [sheet_open, set_sheet_open] = useState(false);
  const [retention_open, set_retention_open] = useState(false);
  const [chat_error, set_chat_error] = useState("");
  const [chat_busy, set_chat_busy] = useState(false);
  const mutual = use_mutual_groups(currentUserId, user.id, provided ? session_id : null, other && provided, props.online ?? true);
  // The details' lifetime: a chat still opening when they close shows nothing.
  const life = useRef<AbortController | null>(null);
  useEffect(() => {
    const controller = new AbortController();
    life.current = controller;
    return () => {
      controller.abort();
      if (copy_timer.current !== null) clearTimeout(copy_timer.current);
    };
  }, []);

  const copy = async (which: "name" | "number", value: string) => {
    set_copy_error("");
    try {
      await (props.copy ?? copy_plain_text)(value);
      set_copied(which);
      if (copy_timer.current !== null) clearTimeout(copy_timer.current);
      copy_timer.current = setTimeout(() => set_copied(null), COPIED_MS);
    } catch {
      set_copy_error(details_texts.copy_failed);
    }
  };

  const open_chat = async (run: (signal: AbortSignal) => Promise<void>) => {
    const signal = life.current?.signal;
    if (chat_busy || !signal || signal.aborted) return;
    set_chat_busy(true);
    set_chat_error("");
    try {
      await run(signal);
      if (!signal.aborted) props.onClose?.();
    } catch (error) {
      if (signal.aborted) return;
      set_chat_error(error instanceof ApiError && error.code === "group_chat_not_allowed" ? details_texts.chat_not_allowed : details_texts.open_failed);
    } finally {
      if (!signal.aborted) set_chat_busy(false);
    }
  };

  const found: FoundUser | null = user.accountNumber
    ? { id: user.id, displayName: user.displayName, accountNumber: user.accountNumber, avatarId: user.avatarId ?? 1, isContact: false, pendingRequest: false }
    : null;
  const add_offered = other && contacts.isSuccess && !is_contact && rule.addOffered && found !== null;
  const role_word = group?.memberRole === "OWNER" ? "群主" : group?.memberRole === "ADMIN" ? "管理员" : "";

  const body: ReactNode = (
    <div className="user-details-body">
      <div className="user-details-hero">
        {assistant ? (
          <AvatarImage className="user-details-avatar" src={FILE_TRANSFER_AVATAR} alt="" width={200} height={200} />
        ) : (
          <UserAvatarImage className="user-details-avatar" avatarId={user.avatarId} alt="" width={200} height={200} />
        )}
        <div className="user-details-names">
          <h2 className="user-details-name">
            {assistant ? details_texts.assistant : name}
            {group && role_word !== "" && <GroupRoleBadge role={group.memberRole} title={`${group.name} · ${role_word}`} />}
          </h2>
          {!assistant && (
            <div className="user-details-copies">
              <Button variant="ghost" size="small" onClick={() => void copy("name", name)}>
                {copied === "name" ? details_texts.name_copied : details_texts.copy_name}
              </Button>
              {number !== "" && (
                <Button variant="ghost" size="small" className="user-details-number" onClick={() => void copy("number", number)} title={details_texts.copy_number}>
                  <span>#{number}</span>
                  <span className="user-details-copy-label">{copied === "number" ? details_texts.number_copied : details_texts.copy_number}</span>
                </Button>
              )}
            </div>
          )}
          {copy_error !== "" && (
            <p className="user-details-error" role="alert">
              {copy_error}
            </p>
          )}
          {group && user.groupNickname?.trim() && <p className="user-details-line">群昵称：{user.groupNickname.trim()}</p>}
          {contact && (
            <Button variant="secondary" size="small" className="user-details-remark" onClick={() => set_remark_open(true)}>
              {contact.remark.trim() !== "" ? `备注：${contact.remark}` : details_texts.set_remark}
            </Button>
          )}
        </div>
      </div>
      {assistant && <p className="user-details-line">{details_texts.assistant_text}</p>}
      {contacts.isError && other && (
        <p className="user-details-error" role="alert">
          {details_texts.contacts_failed}
        </p>
      )}
      {!group && !self && (
        <div className="user-details-actions">
          <Button disabled={chat_busy || !props.onOpenDirect} onClick={() => void open_chat((signal) => props.onOpenDirect!(user.id, signal))}>
            {details_texts.chat}
          </Button>
          {!assistant && (
            <>
              <Button variant="secondary" onClick={() => props.onCall?.("voice")}>
                {details_texts.voice}
              </Button>
              <Button variant="secondary" onClick={() => props.onCall?.("video")}>
                {details_texts.video}
              </Button>
            </>
          )}
        </div>
      )}
      {group && other && rule.chatOffered && props.onOpenMemberChat && (
        <div className="user-details-actions">
          <Button disabled={chat_busy} onClick={() => void open_chat((signal) => props.onOpenMemberChat!(group.id, user.id, signal))}>
            {chat_busy ? details_texts.opening : details_texts.send}
          </Button>
        </div>
      )}
      {chat_error !== "" && (
        <p className="user-details-error" role="alert">
          {chat_error}
        </p>
      )}
      {other && (
        <div className="user-details-rows">
          <button type="button" className="user-details-row" onClick={() => set_sheet_open(true)}>
            <span>{details_texts.mutual}</span>
            <span className="user-details-row-value">{mutual.query.data ? `${mutual.query.data.length} 个` : ""}</span>
          </button>
          {group && props.groupRows}
          {add_offered &&
            (requested ? (
              <p className="user-details-line">{details_texts.requested}</p>
            ) : (
              <Button variant="secondary" onClick={() => set_adding(true)}>
                {details_texts.add}
              </Button>
            ))}
          {is_contact && (
            <>
              <button type="button" className="user-details-row" onClick={() => set_retention_open(true)}>
                <span>{details_texts.retention}</span>
              </button>
              <Button variant="danger" className="user-details-delete" onClick={() => set_delete_notice(true)}>
                {details_texts.delete}
              </Button>
            </>
          )}
        </div>
      )}
      {remark_open && contact && (
        <NameDialog
          title={remark_texts.title}
          label={remark_texts.label}
          allowEmpty
          description={remark_texts.description}
          initialName={contact.remark}
          onSave={(remark) => save_remark(client, currentUserId, user.id, remark, session_id)}
          onClose={() => set_remark_open(false)}
        />
      )}
      {adding && found && (
        <AddContactDialog
          auth={{ sessionId: session_id, user: { id: currentUserId, accountNumber: "" } }}
          user={found}
          sourceGroup={group ? { id: group.id, name: group.name } : undefined}
          sourceDirectId={group ? undefined : props.directConversationId}
          onContactsChanged={() => {
            set_requested(true);
            props.onContactsChanged?.();
          }}
          onClose={() => set_adding(false)}
        />
      )}
      {is_contact && (
        <RetentionSheet
          open={retention_open}
          kind="CONTACT"
          targetId={user.id}
          title={details_texts.retention_title}
          onClose={() => set_retention_open(false)}
        />
      )}
      {sheet_open && <MutualGroupsSheet mutual={mutual} peerId={user.id} onOpenGroupChat={props.onOpenGroupChat} onClose={() => set_sheet_open(false)} />}
      <ConfirmDialog
        open={delete_notice}
        tone="info"
        title="提示"
        description={details_texts.delete_notice}
        confirmText="知道了"
        onConfirm={() => set_delete_notice(false)}
      />
    </div>
  );

  const title = assistant ? details_texts.assistant : details_texts.title;
  if (embedded) {
    return (
      <section className="user-details-page contact-body" aria-label={title}>
        <header className="user-details-page-header">
          {props.onBack && (
            <Button variant="ghost" size="small" className="user-details-back" onClick={props.onBack}>
              <ChevronLeft size={16} aria-hidden />
              {details_texts.back}
            </Button>
          )}
          <h1 className="user-details-page-title">{title}</h1>
        </header>
        {body}
      </section>
    );
  }
  return (
    <Modal title={title} className="user-details-dialog" onClose={props.onClose}>
      <ModalBody>{body}</ModalBody>
    </Modal>
  );
}
