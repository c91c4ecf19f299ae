// The recipient list of a forward: the recent recipients that still resolve, then every contact
// and conversation with a search over names (and people's account numbers).
import { useMemo, useState } from "react";
import { Check } from "lucide-react";
import { GroupAvatarImage, UserAvatarImage } from "../../avatars/AvatarImage";
import { SearchField } from "../../ui";
import { recipient_matches, type ForwardRecipient } from "./forward-rules";

export interface ForwardRecipientPickerProps {
  items: readonly ForwardRecipient[];
  recentKeys: readonly string[];
  selectedKey: string | null;
  busy: boolean;
  onSelect: (key: string | null) => void;
}

function Entry({ item, chosen, busy, detail, onSelect }: { item: ForwardRecipient; chosen: boolean; busy: boolean; detail: boolean; onSelect: (key: string | null) => void }) {
  const Avatar = item.group ? GroupAvatarImage : UserAvatarImage;
  return (
    <li>
      <button type="button" className="forward-recipient" aria-pressed={chosen} disabled={busy} onClick={() => onSelect(chosen ? null : item.key)}>
        <Avatar className="forward-recipient-avatar" avatarId={item.avatarId} alt="" />
        <span className="forward-recipient-copy">
          <span className="forward-recipient-name">{item.name}</span>
          {detail && item.detail && <span className="forward-recipient-detail">{item.detail}</span>}
        </span>
        {chosen && <Check className="forward-recipient-check" size={16} aria-hidden="true" />}
      </button>
    </li>
  );
}

export function ForwardRecipientPicker({ items, recentKeys, selectedKey, busy, onSelect }: ForwardRecipientPickerProps) {
  const [query, set_query] = useState("");
  const by_key = useMemo(() => new Map(items.map((i) => [i.key, i] as const)), [items]);
  const recent = recentKeys.map((k) => by_key.get(k)).filter((i): i is ForwardRecipient => i !== undefined);
  const searching = query.trim() !== "";
  const shown = useMemo(() => items.filter((i) => recipient_matches(i, query)), [items, query]);
  return (
    <div className="forward-picker">
      <section className="forward-picker-section" aria-label="最近转发">
        <h3 className="forward-picker-heading">最近转发</h3>
        {recent.length === 0 ? (
          <p className="forward-picker-empty">暂无转发记录</p>
        ) : (
          <ul className="forward-recent-list">
            {recent.map((i) => (
              <Entry key={i.key} item={i} chosen={i.key === selectedKey} busy={busy} detail={false} onSelect={onSelect} />
            ))}
          </ul>
        )}
      </section>
      <section className="forward-picker-section" aria-label="联系人与群聊">
        <h3 className="forward-picker-heading">联系人与群聊</h3>
        <SearchField value={query} onValueChange={set_query} placeholder="搜索联系人或群聊" aria-label="搜索联系人或群聊" />
        {shown.length === 0 ? (
          <p className="forward-picker-empty">{searching ? "未找到匹配的联系人或群聊" : "暂无可转发的用户或群"}</p>
        ) : (
          <ul className="forward-recipient-list">
            {shown.map((i) => (
              <Entry key={i.key} item={i} chosen={i.key === selectedKey} busy={busy} detail onSelect={onSelect} />
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
