// The file entries of the message menu, from the attachment's file message: "取消下载" while it
// downloads; else "查看" for media up to 100 MiB and voice, "复制", "下载", and
// "打开文件所在目录" once the file is on this machine.
import type { MessageMenuAction } from "../menu/actions";
import type { AttachmentDescriptor } from "../../service/client/message-wire";
import type { FileMessageHandle } from "./file-message-controller";
import { is_previewable_file, is_voice, media_kind } from "./file-message-rules";

export interface FileMenuOptions {
  /** Inside the desktop shell (revealing, and copying any file). */
  shell: boolean;
}

export function file_menu_actions(file: AttachmentDescriptor, handle: FileMessageHandle | null, options: FileMenuOptions): MessageMenuAction[] {
  if (!handle || file.id === "") return [];
  const state = handle.get_state();
  if (state.loading) return [{ label: "取消下载", icon: "cancel", run: () => handle.cancel() }];
  const out: MessageMenuAction[] = [];
  if (is_previewable_file(file) || is_voice(file)) out.push({ label: "查看", icon: "view", run: () => handle.open() });
  if (options.shell || media_kind(file) === "image") out.push({ label: "复制", icon: "copy", run: () => handle.copy() });
  out.push({ label: "下载", icon: "download", run: () => handle.save() });
  if (options.shell && (state.downloaded || state.local)) out.push({ label: "打开文件所在目录", icon: "folder", run: () => handle.reveal() });
  return out;
}

/** The attachment a menu opened at a point stands for: the one under the point, else a lone one. */
export function attachment_at(files: readonly AttachmentDescriptor[], id_at_point: string | null): AttachmentDescriptor | null {
  if (id_at_point) {
    const hit = files.find((f) => f.id === id_at_point);
    if (hit) return hit;
  }
  return files.length === 1 ? files[0]! : null;
}
