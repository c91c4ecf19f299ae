// "聊天记录": the entries of a record laid out as a read-only group chat, with day dividers,
// sender heads, the forwarded files, nested records and each entry's time.
import { useMemo, useState, type ReactNode } from "react";
import { File as FileIcon, Image as ImageIcon, Mic } from "lucide-react";
import { UserAvatarImage } from "../../../avatars/AvatarImage";
import type { DownloadAccount } from "../../../files/downloads/download-attachment";
import { Modal, ModalBody } from "../../../ui";
import { FileMessageScope } from "../../file-message/FileMessage";
import { FileMessageRegistry } from "../../file-message/preview-registry";
import { chat_record_attachment_state, parse_chat_record, type ChatRecordAttachment, type ChatRecordEntry } from "../../model/chat-record";
import type { AttachmentDescriptor } from "../../model/records";
import { DayDivider, BubbleTime } from "../MessageRowParts";
import { ChatRecordFile } from "./ChatRecordFile";
import { record_initial, record_rows } from "./record-rows";

const KIND_ICONS = { 图片: ImageIcon, 语音: Mic, 文件: FileIcon } as const;

function Attachment({ attachment, files, account }: { attachment: ChatRecordAttachment; files: readonly AttachmentDescriptor[]; account: DownloadAccount }) {
  const state = chat_record_attachment_state(attachment, files.length);
  if (state.kind === "file") return <ChatRecordFile file={files[state.index]!} account={account} voiceDurationMs={attachment.duration} />;
  if (state.kind === "deleted") return <p className="chat-record-file-state is-deleted">{state.label}</p>;
  const Icon = KIND_ICONS[attachment.kind];
  return (
    <div className="chat-record-placeholder">
      <Icon size={18} aria-hidden="true" />
      <span className="chat-record-placeholder-name">{attachment.name}</span>
      <span className="chat-record-placeholder-note">{state.label}</span>
    </div>
  );
}

export interface ChatRecordDialogProps {
  entries: readonly ChatRecordEntry[];
  files: readonly AttachmentDescriptor[];
  forwarder: string;
  account: DownloadAccount;
  /** A record forwarded inside this one, as a card (its slots refer to the same files). */
  nested: (entries: readonly ChatRecordEntry[]) => ReactNode;
  onClose: () => void;
}

function Entry({ entry, p }: { entry: ChatRecordEntry; p: ChatRecordDialogProps }) {
  const nested = useMemo(() => parse_chat_record(entry.text), [entry.text]);
  return (
    <>
      {(entry.attachments ?? []).map((a, i) => (
        <Attachment key={i} attachment={a} files={p.files} account={p.account} />
      ))}
      {nested ? p.nested(nested) : entry.text !== "" && <div className="chat-record-text">{entry.text}</div>}
    </>
  );
}

export function ChatRecordDialog(p: ChatRecordDialogProps) {
  const rows = useMemo(() => record_rows(p.entries), [p.entries]);
  // The record's own files: its preview dialog moves among them, not the conversation's.
  const [registry] = useState(() => new FileMessageRegistry());
  return (
    <FileMessageScope registry={registry}>
      <Modal title="聊天记录" description={`共 ${p.entries.length} 条消息`} size="wide" mobile="fullscreen" className="chat-record-dialog" onClose={p.onClose}>
        <ModalBody className="chat-record-body">
          <p className="chat-record-forwarder">转发者：{p.forwarder}</p>
          <ol className="chat-record-entries">
            {rows.map(({ index, entry, showTime, showSender }) => (
              <li key={index} className={showSender ? "chat-record-entry" : "chat-record-entry is-continuation"}>
                {showTime && <DayDivider time={entry.at} />}
                <div className="chat-record-entry-line">
                  {showSender ? (
                    <span className="chat-record-avatar">
                      {entry.avatarId !== undefined ? <UserAvatarImage className="chat-record-avatar-image" avatarId={entry.avatarId} alt="" loading="lazy" /> : <span className="chat-record-avatar-letter">{record_initial(entry.sender)}</span>}
                    </span>
                  ) : (
                    <span className="chat-record-avatar-gap" />
                  )}
                  <div className="chat-record-entry-content">
                    {showSender && <div className="chat-record-sender">{entry.sender}</div>}
                    <div className="chat-record-bubble">
                      <Entry entry={entry} p={p} />
                    </div>
                    <BubbleTime time={entry.at} />
                  </div>
                </div>
              </li>
            ))}
          </ol>
        </ModalBody>
      </Modal>
    </FileMessageScope>
  );
}
