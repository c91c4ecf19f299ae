// Files entering a draft from the composer (picked, pasted or dropped), and the shell paste's
// order: clipboard files, then a clipboard image, then text. The draft store's `add` checks and
// keeps the files; without it the file steps are left out.
import type { FileSource } from "../../files/intake/sources";
import { error_text } from "../model/error-text";
import { is_media_mime } from "./composer-rules";
import type { NoticeKind } from "./draft-store";

/** A file on its way into a draft: a page File or a source over a shell handle. */
export type IntakeFile = FileSource;

export interface DraftIntake {
  add?: (conversation_id: string, files: readonly IntakeFile[]) => Promise<void> | void;
  notice(conversation_id: string, text: string, kind?: NoticeKind): void;
}

export const imagesOnlyRefusedNotice = (n: number) => `本群仅允许普通成员分享图片、音频和视频，${n} 个非媒体文件未添加`;

/** Adds the files; in an image-only group only media files and already refused ones, the others released with a notice. */
export async function add_draft_attachments(drafts: DraftIntake, conversation_id: string, files: readonly IntakeFile[], imagesOnly: boolean): Promise<void> {
  if (!drafts.add || files.length === 0) return;
  if (!imagesOnly) return drafts.add(conversation_id, files);
  const kept = files.filter((f) => is_media_mime(f.type) || Boolean(f.error));
  const refused = files.filter((f) => !kept.includes(f));
  for (const file of refused) file.release?.();
  if (refused.length > 0) drafts.notice(conversation_id, imagesOnlyRefusedNotice(refused.length));
  if (kept.length > 0) await drafts.add(conversation_id, kept);
}

export const CLIPBOARD_FAILED = "无法读取剪贴板，请重试";

export interface ShellClipboard {
  files(): Promise<IntakeFile[]>;
  /** The clipboard image as the file "截图.png"; none when the clipboard holds no image. */
  image(): Promise<IntakeFile | null>;
  text(): Promise<string>;
}

export interface PasteRun {
  /** What the paste event carried; none for a Ctrl+V taken over before the event. */
  event: { files: readonly IntakeFile[]; text: string } | null;
  clipboard: ShellClipboard;
  /** Absent until drafts take files: the file steps are then skipped. */
  add?: (files: readonly IntakeFile[]) => Promise<void> | void;
  insert(text: string): void;
  notice(text: string): void;
}

/** A paste in the shell: files, then the image as "截图.png", then text; each failure falls back to what the event carried. */
export async function run_shell_paste(run: PasteRun): Promise<void> {
  const event_files = run.event?.files ?? [];
  const event_text = run.event?.text ?? "";
  try {
    if (run.add) {
      const files = await run.clipboard.files();
      if (files.length > 0) return void (await run.add(files));
      if (event_files.length > 0) return void (await run.add(event_files));
      const image = await run.clipboard.image();
      if (image) return void (await run.add([image]));
    }
    run.insert(event_text !== "" ? event_text : await run.clipboard.text());
  } catch (error) {
    if (run.add && event_files.length > 0) {
      try {
        await run.add(event_files);
        return;
      } catch (second) {
        run.notice(error_text(second, CLIPBOARD_FAILED));
        return;
      }
    }
    if (event_text !== "") run.insert(event_text);
    else run.notice(error_text(error, CLIPBOARD_FAILED));
  }
}
