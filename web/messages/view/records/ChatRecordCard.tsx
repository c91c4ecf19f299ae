// A chat record in a bubble: its title, the first entries, the search hit's snippet and the way
// into the viewer. Every entry is the forwarder's claim, so all of it is drawn as text and the
// real forwarder (the bubble's sender) is named in the viewer.
import { useMemo, useState } from "react";
import { ChevronRight } from "lucide-react";
import type { DownloadAccount } from "../../../files/downloads/download-attachment";
import type { ChatRecordEntry } from "../../model/chat-record";
import type { AttachmentDescriptor } from "../../model/records";
import { HighlightedText } from "../HighlightedText";
import { ChatRecordDialog } from "./ChatRecordDialog";
import { record_hit_snippet, record_preview_lines } from "./record-rows";

export interface ChatRecordCardProps {
  entries: readonly ChatRecordEntry[];
  /** The message's own files, which the entries' slots refer to. */
  files: readonly AttachmentDescriptor[];
  /** The name of the bubble's sender, who forwarded the record. */
  forwarder: string;
  /** Who reads the record: its files are fetched and opened as this account's. */
  account: DownloadAccount;
  /** The open search hit's query, when this message is the hit. */
  query?: string;
}

export function ChatRecordCard(p: ChatRecordCardProps) {
  const [open, set_open] = useState(false);
  const lines = useMemo(() => record_preview_lines(p.entries), [p.entries]);
  const snippet = useMemo(() => (p.query ? record_hit_snippet(p.entries, p.query) : null), [p.entries, p.query]);
  return (
    <>
      <button type="button" className="chat-record-card" onClick={() => set_open(true)}>
        <span className="chat-record-card-title">聊天记录</span>
        <span className="chat-record-card-lines">
          {lines.map((line, i) => (
            <span key={i} className="chat-record-card-line">
              {line}
            </span>
          ))}
        </span>
        {snippet !== null && (
          <span className="chat-record-card-hit">
            <HighlightedText text={snippet} query={p.query ?? ""} />
          </span>
        )}
        <span className="chat-record-card-footer">
          查看 {p.entries.length} 条消息
          <ChevronRight size={14} aria-hidden="true" />
        </span>
      </button>
      {open && (
        <ChatRecordDialog
          entries={p.entries}
          files={p.files}
          forwarder={p.forwarder}
          account={p.account}
          nested={(entries) => <ChatRecordCard entries={entries} files={p.files} forwarder={p.forwarder} account={p.account} />}
          onClose={() => set_open(false)}
        />
      )}
    </>
  );
}
