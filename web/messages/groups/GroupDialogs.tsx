// The group panel's dialogs: renaming, the two mute sheets, the one confirmation dialog and the
// sheet for adding members.
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { Button, ConfirmDialog, EmptyState, Field, Modal, ModalBody, ModalFooter, Notice, SearchField, SelectionChip, SelectionOption, StepSlider, TextInput } from "../../ui";
import { contact_name, type ContactRecord } from "../contacts/contact-records";
import { GROUP_NAME_HINT, validate_group_name } from "../names/name-rules";
import { add_candidates, search_contacts } from "./candidate-rules";
import { add_selection_open, confirm_texts, MUTE_DURATIONS, MUTE_START_INDEX, mute_remaining_text, type ConfirmAction } from "./group-rules";

export interface GroupNameDialogProps {
  initialName: string;
  onSave: (name: string) => Promise<boolean>;
  onClose: () => void;
}

/** "修改群聊名称": "保存" waits for a trimmed name that is new and no input method composing. */
export function GroupNameDialog({ initialName, onSave, onClose }: GroupNameDialogProps) {
  const [name, set_name] = useState(initialName);
  const [composing, set_composing] = useState(false);
  const [saving, set_saving] = useState(false);
  const check = validate_group_name(name);
  const blocked = check.value === "" || check.value === initialName.trim() || composing || saving;
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (blocked || check.error !== "") return;
    set_saving(true);
    const ok = await onSave(check.value);
    set_saving(false);
    if (ok) onClose();
  };
  return (
    <Modal open title="修改群聊名称" size="narrow" mobile="sheet" onClose={onClose} busy={saving} className="group-name-dialog">
      <form onSubmit={submit}>
        <ModalBody>
          <Field label="群聊名称" error={check.value === "" ? "" : check.error}>
            <TextInput
              value={name}
              placeholder={GROUP_NAME_HINT}
              autoFocus
              onChange={(e) => set_name(e.target.value)}
              onCompositionStart={() => set_composing(true)}
              onCompositionEnd={() => set_composing(false)}
            />
          </Field>
        </ModalBody>
        <ModalFooter>
          <Button type="button" variant="secondary" onClick={onClose}>
            取消
          </Button>
          <Button type="submit" variant="primary" disabled={blocked || check.error !== ""}>
            保存
          </Button>
        </ModalFooter>
      </form>
    </Modal>
  );
}

export interface MuteSheetProps {
  /** The member muted, or absent for the whole group. */
  name?: string;
  mutedUntil: string | null;
  loading?: boolean;
  error?: string;
  onConfirm: (seconds: number) => void;
  onClose: () => void;
  now?: () => number;
}

/** "群禁言设置" / "禁言设置": the time left (refreshed every second), the six durations, then the confirmation. */
export function MuteSheet({ name, mutedUntil, loading = false, error = "", onConfirm, onClose, now = Date.now }: MuteSheetProps) {
  const [step, set_step] = useState(MUTE_START_INDEX);
  const [clock, set_clock] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => set_clock(now()), 1000);
    return () => clearInterval(timer);
  }, [now]);
  const group = name === undefined;
  const choice = MUTE_DURATIONS[step]!;
  return (
    <Modal
      open
      title={group ? "群禁言设置" : "禁言设置"}
      description={loading ? "正在加载…" : mute_remaining_text(mutedUntil, clock, name)}
      size="narrow"
      mobile="sheet"
      onClose={onClose}
      className="group-mute-sheet"
    >
      <ModalBody>
        {error !== "" && <Notice tone="danger">{error}</Notice>}
        <p className="group-mute-choice">禁言时长：{choice.label}</p>
        <StepSlider
          value={step}
          labels={MUTE_DURATIONS.map((d) => d.label)}
          label={group ? "群禁言时长" : "禁言时长"}
          valueText={choice.label}
          onChange={set_step}
          disabled={loading}
        />
      </ModalBody>
      <ModalFooter>
        <Button variant="secondary" onClick={onClose}>
          取消
        </Button>
        <Button variant="primary" disabled={loading || error !== ""} onClick={() => onConfirm(choice.seconds)}>
          确定
        </Button>
      </ModalFooter>
    </Modal>
  );
}

export interface GroupConfirmProps {
  action: ConfirmAction;
  busy: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

/** One confirmation for the eight actions of the panel. */
export function GroupConfirm({ action, busy, onConfirm, onCancel }: GroupConfirmProps) {
  const t = confirm_texts(action);
  return <ConfirmDialog open title={t.title} description={t.text} tone={t.danger ? "danger" : "info"} confirmText={t.button} cancelText="取消" busy={busy} onConfirm={onConfirm} onCancel={onCancel} />;
}

export interface AddMembersSheetProps {
  contacts: readonly ContactRecord[] | null;
  loading: boolean;
  failed: boolean;
  onRetry: () => void;
  memberIds: ReadonlySet<string>;
  busy: boolean;
  onAdd: (userIds: string[]) => void;
  onClose: () => void;
}

/** "添加成员": contacts not in the group, online first; the choice keeps the group below 5,000. */
export function AddMembersSheet({ contacts, loading, failed, onRetry, memberIds, busy, onAdd, onClose }: AddMembersSheetProps) {
  const [query, set_query] = useState("");
  const [selected, set_selected] = useState<string[]>([]);
  const candidates = useMemo(() => add_candidates(contacts ?? [], memberIds), [contacts, memberIds]);
  const shown = useMemo(() => search_contacts(candidates, query), [candidates, query]);
  const by_id = useMemo(() => new Map(candidates.map((c) => [c.id, c])), [candidates]);
  const toggle = (id: string) =>
    set_selected((now) => (now.includes(id) ? now.filter((x) => x !== id) : add_selection_open(now.length, memberIds.size) ? [...now, id] : now));
  return (
    <Modal open title="添加成员" description="从你的联系人中选择，可多选" size="wide" mobile="sheet" onClose={onClose} busy={busy} className="group-add-sheet">
      <ModalBody className="group-add-content">
        <div className="group-add-chips">
          <span className="group-add-count">{selected.length} 人</span>
          {selected.map((id) => {
            const c = by_id.get(id);
            return c ? <SelectionChip key={id} label={contact_name(c)} onRemove={() => toggle(id)} /> : null;
          })}
        </div>
        <SearchField value={query} onValueChange={set_query} placeholder="搜索姓名或号码" aria-label="搜索姓名或号码" />
        <div className="group-add-list" role="group" aria-label="可添加的联系人">
          {failed ? (
            <Notice tone="danger">
              无法刷新联系人。
              <Button size="small" variant="ghost" onClick={onRetry}>
                重试
              </Button>
            </Notice>
          ) : loading && contacts === null ? (
            <p className="group-add-loading">正在加载联系人…</p>
          ) : shown.length === 0 ? (
            <EmptyState title="没有可添加的联系人" description="试试其他搜索内容，或检查联系人是否已加入群聊" />
          ) : (
            shown.map((c) => (
              <SelectionOption
                key={c.id}
                selected={selected.includes(c.id)}
                leading={<UserAvatarImage avatarId={c.avatarId} alt="" />}
                title={contact_name(c)}
                description={`#${c.accountNumber}`}
                status={c.online ? "在线" : "离线"}
                onClick={() => toggle(c.id)}
              />
            ))
          )}
        </div>
      </ModalBody>
      <ModalFooter>
        <span className="group-add-summary">{selected.length > 0 ? `已选择 ${selected.length} 位联系人` : "还没有选择联系人"}</span>
        <Button variant="secondary" onClick={onClose}>
          取消
        </Button>
        <Button variant="primary" disabled={busy || selected.length === 0} onClick={() => onAdd(selected)}>
          {busy ? "添加中…" : "添加"}
        </Button>
      </ModalFooter>
    </Modal>
  );
}
