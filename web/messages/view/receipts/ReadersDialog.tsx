// Who has read an own group message: a searchable list that renders only the rows in view.
// Names and numbers are text nodes only.
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import { UserAvatarImage } from "../../../avatars/AvatarImage";
import { EmptyState, Modal, ModalBody, SearchField } from "../../../ui";
import { GroupRoleBadge } from "../GroupRoleBadge";
import { filter_readers, reader_window, type NumberVisible, type Reader } from "./readers";

export interface ReadersDialogProps {
  readers: readonly Reader[];
  onClose: () => void;
  /** Whether a reader's number is shown and searched; all are when absent. */
  numberVisible?: NumberVisible;
}

const every_number: NumberVisible = () => true;

export function ReadersDialog({ readers, onClose, numberVisible = every_number }: ReadersDialogProps) {
  const [query, set_query] = useState("");
  const [scroll_top, set_scroll_top] = useState(0);
  const list_ref = useRef<HTMLDivElement>(null);
  const shown = useMemo(() => filter_readers(readers, query, numberVisible), [readers, query, numberVisible]);
  const searching = query.trim() !== "";
  const range = reader_window(shown.length, scroll_top);

  // A new query starts at the top of its results.
  useLayoutEffect(() => {
    if (list_ref.current) list_ref.current.scrollTop = 0;
    set_scroll_top(0);
  }, [query]);

  return (
    <Modal open title="已读用户" size="narrow" closeOnBackdrop onClose={onClose} className="message-readers-dialog">
      <ModalBody className="message-readers-body">
        <SearchField value={query} onValueChange={set_query} placeholder="搜索姓名或号码" aria-label="搜索已读用户" />
        <p className="message-readers-summary" aria-live="polite">
          {searching ? `找到 ${shown.length} 位已读用户` : `共 ${readers.length} 位已读用户`}
        </p>
        <div
          ref={list_ref}
          className="message-readers-list"
          role="region"
          aria-label="已读用户列表"
          tabIndex={0}
          onScroll={(e) => set_scroll_top(e.currentTarget.scrollTop)}
        >
          {shown.length === 0 ? (
            <EmptyState title={searching ? "已读名单中没有匹配的用户，试试其他姓名或号码" : "暂无已读用户"} />
          ) : (
            <ul className="message-readers-rows" style={{ paddingTop: range.top, paddingBottom: range.bottom }}>
              {shown.slice(range.start, range.end).map((r) => {
                const number = r.accountNumber !== undefined && numberVisible(r) ? r.accountNumber : null;
                return (
                  <li key={r.id} className="message-readers-row">
                    <UserAvatarImage className="message-readers-avatar" avatarId={r.avatarId} loading="lazy" width={28} height={28} alt="" />
                    <span className="message-readers-name" title={r.displayName}>
                      {r.displayName}
                    </span>
                    <GroupRoleBadge role={r.role} />
                    {number !== null && <span className="message-readers-number">#{number}</span>}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </ModalBody>
    </Modal>
  );
}
