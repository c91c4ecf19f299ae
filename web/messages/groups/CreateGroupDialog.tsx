// Creating a group: contacts to choose from (searchable, in Chinese name order), the chosen ones
// as chips after the own one, a built-in picture that cycles on tap, and the group's name.
import { memo, useCallback, useMemo, useRef, useState, type FormEvent } from "react";
import { useQuery } from "@tanstack/react-query";
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { Button, EmptyState, Field, Modal, ModalBody, ModalFooter, Notice, SearchField, SelectionChip, SelectionOption, TextInput } from "../../ui";
import { use_query_client_or_idle } from "../view/use-group-roster";
import { contacts_query } from "../contacts/contacts-query";
import { contact_name, type ContactRecord } from "../contacts/contact-records";
import { validate_group_name } from "../names/name-rules";
import { by_name, next_group_avatar, random_group_avatar, search_contacts } from "./candidate-rules";
import { group_api } from "./group-api";
import { create_selection_open, GROUP_MEMBER_LIMIT } from "./group-rules";

export interface CreateGroupDialogProps {
  selfUser: { id: string; displayName: string; avatarId?: number | string | null };
  sessionId: string;
  onClose: () => void;
  /** The group exists: the caller opens it. */
  onCreated: (conversationId: string) => void | Promise<void>;
}

export const CREATE_TEXTS = {
  loadFailed: "联系人加载失败，请稍后重试",
  noSelection: "请至少选择一位联系人",
  failed: "创建群聊失败，请稍后重试",
} as const;

export function CreateGroupDialog({ selfUser, sessionId, onClose, onCreated }: CreateGroupDialogProps) {
  const { client, provided } = use_query_client_or_idle();
  const contacts = useQuery({ ...contacts_query(selfUser.id, () => sessionId), enabled: provided }, client);
  const [query, set_query] = useState("");
  const [selected, set_selected] = useState<string[]>([]);
  const [avatar, set_avatar] = useState(() => random_group_avatar());
  const [name, set_name] = useState("");
  const [creating, set_creating] = useState(false);
  const [error, set_error] = useState("");
  const busy = useRef(false);

  const all = useMemo(() => [...(contacts.data ?? [])].sort(by_name), [contacts.data]);
  const shown = useMemo(() => search_contacts(all, query), [all, query]);
  const by_id = useMemo(() => new Map(all.map((c) => [c.id, c])), [all]);
  const chosen = new Set(selected);
  const check = validate_group_name(name);
  const name_error = name.trim() === "" ? "" : check.error;

  const toggle = useCallback(
    (contact: ContactRecord) =>
      set_selected((now) => (now.includes(contact.id) ? now.filter((id) => id !== contact.id) : create_selection_open(now.length) ? [...now, contact.id] : now)),
    [],
  );

  const submit = async (event?: FormEvent) => {
    event?.preventDefault();
    if (busy.current) return;
    if (selected.length === 0) return set_error(CREATE_TEXTS.noSelection);
    if (check.error !== "" || check.value === "") return;
    busy.current = true;
    set_creating(true);
    set_error("");
    try {
      const id = await group_api(sessionId).create(check.value, avatar, selected);
      await onCreated(id);
    } catch {
      set_error(CREATE_TEXTS.failed);
    } finally {
      busy.current = false;
      set_creating(false);
    }
  };

  return (
    <Modal open title="创建群聊" description="选择联系人，开启一段多人对话" size="wide" mobile="sheet" onClose={onClose} busy={creating} className="create-group-dialog">
      <form className="create-group-form" onSubmit={submit}>
        <ModalBody className="create-group-content">
          <div className="create-group-identity">
            <button
              type="button"
              className="create-group-avatar"
              aria-label={`群头像 ${avatar}，点按更换`}
              title="点按更换群头像"
              onClick={() => set_avatar(next_group_avatar)}
              data-avatar={avatar}
            >
              <GroupAvatarImage avatarId={avatar} alt="" />
            </button>
            <Field label="群聊名称" error={name_error}>
              <TextInput value={name} placeholder="2～32 个可见字符，如：周末一起玩" maxLength={200} onChange={(e) => set_name(e.target.value)} />
            </Field>
          </div>
          <div className="create-group-chosen">
            <div className="create-group-count">
              {selected.length + 1}/{GROUP_MEMBER_LIMIT} 人
            </div>
            <div className="create-group-chips">
              <SelectionChip label={selfUser.displayName} leading={<UserAvatarImage avatarId={numeric(selfUser.avatarId)} alt="" />} className="create-group-own-chip" />
              {selected.map((id) => {
                const c = by_id.get(id);
                return c ? <ContactChip key={id} contact={c} onToggle={toggle} /> : null;
              })}
            </div>
          </div>
          <SearchField value={query} onValueChange={set_query} placeholder="搜索姓名或号码" aria-label="搜索姓名或号码" />
          <div className="create-group-heading">
            <span>联系人</span>
            <span>{all.length} 位可邀请</span>
          </div>
          <div className="create-group-contact-list" role="group" aria-label="联系人">
            {contacts.isError ? (
              <Notice tone="danger">{CREATE_TEXTS.loadFailed}</Notice>
            ) : contacts.isPending && provided ? (
              <p className="create-group-loading">正在加载联系人…</p>
            ) : shown.length === 0 ? (
              <EmptyState title="没有找到联系人" description="试试输入其他姓名或号码" />
            ) : (
              shown.map((c) => <ContactOption key={c.id} contact={c} selected={chosen.has(c.id)} onToggle={toggle} />)
            )}
          </div>
          {error !== "" && <Notice tone="danger">{error}</Notice>}
        </ModalBody>
        <ModalFooter>
          <span className="create-group-summary">{selected.length > 0 ? `已选择 ${selected.length} 位联系人` : "还没有选择联系人"}</span>
          <Button type="button" variant="secondary" onClick={onClose} disabled={creating}>
            取消
          </Button>
          <Button type="submit" variant="primary" disabled={creating || check.value === "" || selected.length === 0}>
            {creating ? "创建中…" : "创建"}
          </Button>
        </ModalFooter>
      </form>
    </Modal>
  );
}

interface RowProps {
  contact: ContactRecord;
  onToggle: (contact: ContactRecord) => void;
}

// Rows and chips redraw only when their own contact or selection changes: a pick among
// thousands of contacts touches one row and adds one chip.
const ContactOption = memo(function ContactOption({ contact, selected, onToggle }: RowProps & { selected: boolean }) {
  return (
    <SelectionOption
      selected={selected}
      leading={<UserAvatarImage avatarId={contact.avatarId} alt="" />}
      title={contact_name(contact)}
      description={`#${contact.accountNumber}`}
      status={contact.online ? "在线" : "离线"}
      data-online={contact.online ? "true" : undefined}
      onClick={() => onToggle(contact)}
    />
  );
});

const ContactChip = memo(function ContactChip({ contact, onToggle }: RowProps) {
  return <SelectionChip label={contact_name(contact)} leading={<UserAvatarImage avatarId={contact.avatarId} alt="" />} onRemove={() => onToggle(contact)} />;
});

const numeric = (id: number | string | null | undefined): number => (typeof id === "number" ? id : Number(id) || 1);
