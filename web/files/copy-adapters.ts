// Copying to the system clipboard through the shell; its rejection text is passed on unchanged.
import { invoke } from "../bridge/native-bridge";
import { local_file_name } from "./local-names";

export async function copy_text(text: string): Promise<void> {
  await invoke("copy_text_to_clipboard", { text });
}

/** The `x-quorvin-filename` value of a received file: its local name, percent-encoded as UTF-8. */
export function file_name_header(filename: string): string {
  // The local name, not the sender's: the shell's name rule refuses names legal elsewhere ("a:b").
  return encodeURIComponent(local_file_name(filename));
}

/** Reads the file (the reader downloads it when needed) and puts it on the clipboard as a file. */
export async function copy_attachment_file(file: { filename: string }, read_blob: () => Promise<Blob>): Promise<void> {
  const blob = await read_blob();
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke("copy_file_to_clipboard", bytes, { headers: { "x-quorvin-filename": file_name_header(file.filename) } });
}
