// One forwarded file inside a chat record, shown while the service still lets the user read it.
import { useQuery } from "@tanstack/react-query";
import type { AttachmentDescriptor } from "../../model/records";
import { file_access_query, FILE_CHECK_FAILED_TEXT, FILE_CHECKING_TEXT, FILE_DELETED_TEXT, record_file_descriptor } from "../../records/file-access";
import { MessageAttachment } from "../MessageAttachment";
import { use_query_client_or_idle } from "../use-group-roster";

export interface ChatRecordFileProps {
  file: AttachmentDescriptor;
  userId: string;
  sessionId: string;
  voiceDurationMs?: number;
}

export function ChatRecordFile({ file, userId, sessionId, voiceDurationMs }: ChatRecordFileProps) {
  const { client, provided } = use_query_client_or_idle();
  const query = useQuery({ ...file_access_query(userId, sessionId, file), enabled: provided && sessionId !== "" }, client);
  if (query.data?.accessible === false) return <p className="chat-record-file-state is-deleted">{FILE_DELETED_TEXT}</p>;
  if (query.data) return <MessageAttachment file={record_file_descriptor(file, query.data, voiceDurationMs)} />;
  return <p className="chat-record-file-state">{query.isError ? FILE_CHECK_FAILED_TEXT : FILE_CHECKING_TEXT}</p>;
}
