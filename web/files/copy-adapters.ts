// Copying to the system clipboard through the shell; its rejection text is passed on unchanged.
import { invoke } from "../bridge/native-bridge";

export async function copy_text(text: string): Promise<void> {
  await invoke("copy_text_to_clipboard", { text });
}
