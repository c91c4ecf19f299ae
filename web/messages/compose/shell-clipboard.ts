// The shell's clipboard and dropped files as the composer's intake reads them: sources over
// handles, the clipboard image as "截图.png", the clipboard text.
import { clipboard_file_sources, clipboard_image_file, clipboard_text_value, dropped_file_sources } from "../../files/intake/sources";
import type { ShellClipboard } from "./draft-intake";

export const shell_clipboard: ShellClipboard = {
  files: clipboard_file_sources,
  image: clipboard_image_file,
  text: clipboard_text_value,
};

/** Registers the paths a drop delivered; each comes back as a source or with its error. */
export const dropped_files = dropped_file_sources;
