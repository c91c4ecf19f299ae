// The pinned messages above the list: per pin a jump to the message (the picture, once loaded,
// in the file message's thumbnail mode for images; a file or pin icon otherwise, the scope and the summary) and, where the user may, an unpin
// button that asks first. Names and summaries are text nodes only.
import { File as FileIcon, Pin, X } from "lucide-react";
import { useRef, useState } from "react";
import type { DownloadAccount } from "../../files/downloads/download-attachment";
import { ConfirmDialog } from "../../ui/ConfirmDialog";
import { FileMessage } from "../file-message/FileMessage";
import { quote_from_message } from "../compose/quote-draft";
import { use_exit_animation } from "../list/list-motion";
import type { MessageRecord } from "../model/records";
import { OFFLINE_TEXT } from "../selection/selection-actions";
import { may_unpin, pin_icon, pin_scope_text, unpin_question, type PinChange, type PinRecord } from "./pin-rules";

const UNPIN_FALLBACK = "取消置顶失败，请重试";

export interface PinnedMessagesBarProps {
  pins: readonly PinRecord[];
  group: boolean;
  /** The user may manage shared pins. */
  manager: boolean;
  online: boolean;
  ownUserId: string;
  /** The signed-in account, which the pinned pictures load as. */
  fileAccount: DownloadAccount;
  senderName: (message: MessageRecord) => string;
  locate: (message: MessageRecord) => void;
  update: (change: PinChange) => Promise<void>;
}

function Thumbnail({ message, account }: { message: MessageRecord; account: DownloadAccount }) {
  const icon = pin_icon(message);
  const first = message.files[0] ?? message.file;
  if (icon === "image" && first && first.id !== "") {
    return (
      <span className="pinned-message-thumbnail">
        <FileMessage file={first} account={account} own={message.senderUserId === account.userId} thumbnail />
      </span>
    );
  }
  const Icon = icon === "pin" ? Pin : FileIcon;
  return (
    <span className="pinned-message-icon" data-icon={icon === "pin" ? "pin" : "file"} aria-hidden="true">
      <Icon size={16} strokeWidth={1.9} />
    </span>
  );
}

export function PinnedMessagesBar(p: PinnedMessagesBarProps) {
  const list_ref = useRef<HTMLUListElement>(null);
  const [asking, set_asking] = useState<PinRecord | null>(null);
  const [busy, set_busy] = useState(false);
  const [failure, set_failure] = useState<string | null>(null);
  const shown = use_exit_animation(p.pins, (pin) => pin.id, "data-pin-id", list_ref, () => true);
  if (shown.length === 0 && !asking) return null;

  const confirm = async () => {
    if (!asking || busy) return;
    if (!p.online) {
      set_failure(OFFLINE_TEXT);
      return;
    }
    set_busy(true);
    set_failure(null);
    try {
      await p.update({ message: asking.message, scope: asking.scope, remove: true, pinId: asking.id });
      set_asking(null);
    } catch (error) {
      set_failure(error instanceof Error && error.message ? error.message : UNPIN_FALLBACK);
    } finally {
      set_busy(false);
    }
  };

  return (
    <div className="pinned-messages-bar">
      <ul ref={list_ref} className="pinned-messages" aria-label="置顶消息">
        {shown.map((pin) => {
          const scope = pin_scope_text(pin, p.group, p.ownUserId);
          const summary = quote_from_message(pin.message, "").summary;
          const line = `${p.senderName(pin.message)}：${summary}`;
          return (
            <li key={pin.id} className="pinned-message" data-pin-id={pin.id}>
              <button type="button" className="pinned-message-jump" title={`${scope} · ${summary}`} aria-label={`${scope}：${summary}，点击跳转到消息`} onClick={() => p.locate(pin.message)}>
                <Thumbnail message={pin.message} account={p.fileAccount} />
                <span className="pinned-message-text">
                  <span className="pinned-message-scope">{scope}</span>
                  <span className="pinned-message-summary">{line}</span>
                </span>
              </button>
              {may_unpin(pin, p.manager, p.ownUserId) && (
                <button
                  type="button"
                  className="pinned-message-unpin"
                  title="取消置顶"
                  aria-label={`取消${scope}`}
                  disabled={!p.online}
                  onClick={() => {
                    set_failure(null);
                    set_asking(pin);
                  }}
                >
                  <X size={14} strokeWidth={2} aria-hidden="true" />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {asking && (
        <ConfirmDialog
          title="取消置顶？"
          description={unpin_question(asking, p.group)}
          confirmText="取消置顶"
          cancelText="保留置顶"
          busy={busy}
          error={failure ?? (p.online ? undefined : OFFLINE_TEXT)}
          onConfirm={() => void confirm()}
          onCancel={() => {
            if (!busy) set_asking(null);
          }}
        />
      )}
    </div>
  );
}
