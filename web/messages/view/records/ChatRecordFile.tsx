// One forwarded file inside a chat record, shown while the service still lets the user read it:
// the file message of a bubble, with its own menu (the record has no message menu).
import { useQuery } from "@tanstack/react-query";
import { useRef, useState } from "react";
import { has_native_bridge } from "../../../bridge/native-bridge";
import type { DownloadAccount } from "../../../files/downloads/download-attachment";
import type { FileMessageHandle } from "../../file-message/file-message-controller";
import { file_menu_actions } from "../../file-message/file-menu";
import { FileMessage } from "../../file-message/FileMessage";
import { MessageMenu } from "../../menu/MessageMenu";
import type { AttachmentDescriptor } from "../../model/records";
import { file_access_query, FILE_CHECK_FAILED_TEXT, FILE_CHECKING_TEXT, FILE_DELETED_TEXT, record_file_descriptor } from "../../records/file-access";
import { use_query_client_or_idle } from "../use-group-roster";

export const RECORD_FILE_MENU_LABEL = "文件菜单";

export interface ChatRecordFileProps {
  file: AttachmentDescriptor;
  account: DownloadAccount;
  voiceDurationMs?: number;
}

export function ChatRecordFile({ file, account, voiceDurationMs }: ChatRecordFileProps) {
  const { client, provided } = use_query_client_or_idle();
  const query = useQuery({ ...file_access_query(account.userId, account.sessionId, file), enabled: provided && account.sessionId !== "" }, client);
  if (query.data?.accessible === false) return <p className="chat-record-file-state is-deleted">{FILE_DELETED_TEXT}</p>;
  if (query.data) return <RecordFile file={record_file_descriptor(file, query.data, voiceDurationMs)} account={account} />;
  return <p className="chat-record-file-state">{query.isError ? FILE_CHECK_FAILED_TEXT : FILE_CHECKING_TEXT}</p>;
}

function RecordFile({ file, account }: { file: AttachmentDescriptor; account: DownloadAccount }) {
  const handle = useRef<FileMessageHandle>(null);
  // The viewer is a modal dialog, drawn above the page: the menu goes into it to be reachable.
  const [menu, set_menu] = useState<{ x: number; y: number; container: HTMLElement | null } | null>(null);
  return (
    <div
      className="chat-record-file"
      onContextMenu={(event) => {
        event.preventDefault();
        set_menu({ x: event.clientX, y: event.clientY, container: event.currentTarget.closest("dialog") });
      }}
    >
      <FileMessage file={file} account={account} own={false} handleRef={handle} />
      {menu && (
        <MessageMenu
          x={menu.x}
          y={menu.y}
          hasFile
          label={RECORD_FILE_MENU_LABEL}
          actions={file_menu_actions(file, handle.current, { shell: has_native_bridge() })}
          portalContainer={menu.container}
          onClose={() => set_menu(null)}
        />
      )}
    </div>
  );
}
