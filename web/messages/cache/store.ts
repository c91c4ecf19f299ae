// The persistent half of the message cache: the shell's cache commands or the browser store.
import type { AttachmentDescriptor, MessageRecord } from "../model/records";

/** What a store asks of the session's memory layer while it works. */
export interface StoreContext {
  /** A deletion of the id is pending or the id was deleted during the session. */
  is_hidden(id: string): boolean;
  /** The id was deleted during the session. */
  is_tombstone(id: string): boolean;
  /** Passes its conversation's history boundary and is not hidden. */
  visible(record: MessageRecord): boolean;
  /** The conversation's records held in memory, by id. */
  held(conversation_id: string): ReadonlyMap<string, MessageRecord>;
  files(record: MessageRecord): AttachmentDescriptor[];
  warn(message: string, detail?: unknown): void;
}

export interface MessageStore {
  /** The conversation's newest visible records (at most 200), in any order. */
  read(conversation_id: string, context: StoreContext): Promise<MessageRecord[]>;
  /** Writes merged records (the shell merges once more on its side). */
  write(records: MessageRecord[], context: StoreContext): Promise<void>;
  /** Deletes the ids; answers the files of the stored copies it removed, where it knows them. */
  remove(conversation_id: string, ids: string[], context: StoreContext): Promise<AttachmentDescriptor[]>;
}
