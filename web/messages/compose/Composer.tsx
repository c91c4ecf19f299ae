// The form under the message list: the growing field with mentions, the re-edit, quote and
// attachment bars, paste and drop, and the send button. The draft lives in the draft store; the
// chat core's `send` takes the submitted form.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent, type FormEvent, type KeyboardEvent, type RefObject } from "react";
import { File as FileIcon, Loader2, Quote, SendHorizontal, SquarePen, X } from "lucide-react";
import { onDragDrop } from "../../bridge/native-bridge";
import { is_native_shell } from "../../bridge/platform";
import { use_screenshot_capture } from "../../capture/use-screenshot-capture";
import { IconButton, TextArea } from "../../ui";
import { ComposerNotice } from "./ComposerNotice";
import { COMPOSER_LINE_PX, COMPOSER_MAX_LENGTH, COMPOSER_MAX_PX, composer_height, insert_text, is_media_mime, is_send_key, send_button_title, type MentionMember } from "./composer-rules";
import { add_draft_attachments, run_shell_paste, type IntakeFile, type ShellClipboard } from "./draft-intake";
import type { DraftAttachment, DraftState, NoticeKind } from "./draft-store";
import { error_text } from "../model/error-text";
import { format_file_size } from "../../files/file-size";
import { MentionPicker } from "./MentionPicker";
import type { QuoteDraft } from "./quote-draft";
import { dropped_files, shell_clipboard } from "./shell-clipboard";
import { use_mention_picker } from "./use-mention-picker";
import { ComposerActionsMenu } from "./ComposerActionsMenu";
import { DraftAttachmentPreview } from "./DraftAttachmentPreview";
import type { FileSource } from "../../files/intake/sources";
import { VoiceComposer } from "../voice/recorder/VoiceComposer";
import type { VoiceRecording } from "../voice/recorder/VoiceRecorder";

export const IMAGES_ONLY_SEND_NOTICE = "本群仅允许普通成员分享图片、音频和视频，请移除非媒体附件后再发送";
export const DROP_FAILED = "无法添加拖入的文件，请重试";
export const DROP_UNAVAILABLE = "无法启用文件拖入，请使用附件按钮添加文件";

/** The draft store as the composer uses it; a view without `add` (a read-only scene) takes no files. */
export interface ComposerDrafts {
  get(conversation_id: string): DraftState;
  set_text(conversation_id: string, text: string): void;
  notice(conversation_id: string, text: string, kind?: NoticeKind): void;
  dismiss_notice(conversation_id: string, version: number): void;
  add?: (conversation_id: string, files: readonly IntakeFile[]) => Promise<void> | void;
  remove?: (conversation_id: string, attachment_id: string) => void;
}

export interface ComposerProps {
  conversationId: string;
  isGroup: boolean;
  /** The group restricts file sharing and the own role is MEMBER. */
  imagesOnly: boolean;
  roster: readonly MentionMember[];
  rosterKnown: boolean;
  ownUserId: string;
  drafts: ComposerDrafts;
  online: boolean;
  /** A submission of this conversation runs. */
  sending: boolean;
  /** The field is read-only (a submission runs). */
  locked: boolean;
  sendWithCtrlEnter: boolean;
  fieldRef?: RefObject<HTMLTextAreaElement | null>;
  /** The message panel the mention popup stays inside. */
  panelRef?: RefObject<HTMLElement | null>;
  quote: QuoteDraft | null;
  reEditing: boolean;
  onSend: (event: FormEvent<HTMLFormElement>) => void;
  onCancelReEdit: () => void;
  onCancelQuote: () => void;
  /** Selection mode hides the notice. */
  selectionMode?: boolean;
  /** Defaults to the page's shell; tests pass their own. */
  shell?: boolean;
  clipboard?: ShellClipboard;
  /** The chat core's `sendVoice`; without it the composer offers no voice message. */
  onSendVoice?: (recording: VoiceRecording) => unknown;
  /** Voice messages are unavailable (the chat core's `voiceDisabled`). */
  voiceDisabled?: boolean;
  /** The call entries of the actions menu and where they go. */
  showCall?: boolean;
  onCall?: (kind: "voice" | "video") => void;
}

const attachment_name = (a: DraftAttachment) => {
  const source = a.source as { name?: unknown } | null;
  return typeof source?.name === "string" ? source.name : "附件";
};
const attachment_size = (a: DraftAttachment) => {
  const source = a.source as { size?: unknown } | null;
  return typeof source?.size === "number" ? source.size : null;
};
const previewable = (a: DraftAttachment): FileSource | null => {
  const source = a.source as Partial<FileSource> | null;
  return source && typeof source.slice === "function" && typeof source.name === "string" && typeof source.size === "number" ? (source as FileSource) : null;
};
const attachment_type = (a: DraftAttachment) => {
  const source = a.source as { type?: unknown; mime?: unknown } | null;
  return typeof source?.type === "string" ? source.type : typeof source?.mime === "string" ? source.mime : "";
};


export function Composer(props: ComposerProps) {
  // Keyed by conversation: another conversation starts with a fresh picker, drop state and sizing.
  return <ComposerForm key={props.conversationId} {...props} />;
}

function ComposerForm(props: ComposerProps) {
  const { conversationId: id, drafts, locked, quote } = props;
  const shell = props.shell ?? is_native_shell();
  const clipboard = props.clipboard ?? shell_clipboard;
  const draft = drafts.get(id);
  const own_field = useRef<HTMLTextAreaElement>(null);
  const field = props.fieldRef ?? own_field;
  const measure = useRef<HTMLTextAreaElement>(null);
  const form = useRef<HTMLFormElement>(null);
  const caret = useRef<number | null>(null);
  const [height, set_height] = useState(COMPOSER_LINE_PX);
  const [pasting, set_pasting] = useState(false);
  const [dropping, set_dropping] = useState(false);
  const can_add = drafts.add !== undefined;
  const [voice_mode, set_voice_mode] = useState(false);
  const [voice_busy, set_voice_busy] = useState(false);
  const [previewing, set_previewing] = useState<FileSource | null>(null);
  const latest = useRef(props);
  latest.current = props;

  const set_text = useCallback(
    (text: string, at?: number) => {
      if (at !== undefined) caret.current = at;
      latest.current.drafts.set_text(latest.current.conversationId, text);
    },
    [],
  );

  const picker = use_mention_picker({
    field,
    enabled: props.isGroup && !locked,
    roster: props.roster,
    ownUserId: props.ownUserId,
    panel: props.panelRef,
    apply: (text, at) => {
      set_text(text, at);
      field.current?.focus();
    },
  });

  // The menu's "截取屏幕", and captures started by the global shortcut: both land in this
  // conversation's draft.
  const screenshot = use_screenshot_capture(
    id,
    !can_add,
    { add: (conversation, files) => latest.current.drafts.add?.(conversation, files), notice: (conversation, text) => latest.current.drafts.notice(conversation, text) },
    field,
  );

  // The caret after a paste or a picked mention, once the field shows the new text.
  useLayoutEffect(() => {
    const el = field.current;
    if (caret.current === null || !el) return;
    el.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  });

  // The field's height from a hidden copy of the same width and content.
  useLayoutEffect(() => {
    const el = field.current;
    const copy = measure.current;
    if (!el || !copy) return;
    // Content well past the largest height keeps it: the copy (a full layout of the text) is only
    // measured near the limit.
    if (height === COMPOSER_MAX_PX && el.scrollHeight > COMPOSER_MAX_PX + COMPOSER_LINE_PX) return;
    copy.style.width = `${el.offsetWidth}px`;
    copy.value = draft.text;
    const style = getComputedStyle(copy);
    const borders = parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth);
    set_height(composer_height(copy.scrollHeight + (Number.isFinite(borders) ? borders : 0)));
  }, [draft.text, field, height]);

  const add = useCallback(
    async (files: readonly IntakeFile[]) => {
      const p = latest.current;
      await add_draft_attachments(p.drafts, p.conversationId, files, p.imagesOnly);
    },
    [],
  );

  const insert_at = useCallback(
    (start: number, end: number) => (text: string) => {
      const p = latest.current;
      const current = p.drafts.get(p.conversationId);
      const next = insert_text(current.text, start, end, text);
      set_text(next.text, next.caret);
      if (current.notice !== "") p.drafts.dismiss_notice(p.conversationId, current.noticeVersion);
    },
    [set_text],
  );

  const shell_paste = useCallback(
    async (event: { files: readonly IntakeFile[]; text: string } | null) => {
      const el = field.current;
      if (!el || latest.current.locked) return;
      const insert = insert_at(el.selectionStart, el.selectionEnd);
      set_pasting(true);
      try {
        await run_shell_paste({
          event,
          clipboard,
          ...(latest.current.drafts.add ? { add } : {}),
          insert,
          notice: (text) => latest.current.drafts.notice(latest.current.conversationId, text),
        });
      } finally {
        set_pasting(false);
      }
    },
    [field, clipboard, add, insert_at],
  );

  const on_key_down = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (picker.onKeyDown(event)) return;
    const native = event.nativeEvent;
    const composing = native.isComposing || native.keyCode === 229;
    if (event.key === "Escape" && props.reEditing && !composing) {
      if (!locked) {
        event.preventDefault();
        props.onCancelReEdit();
      }
      return;
    }
    if (shell && (event.ctrlKey || event.metaKey) && !event.altKey && (event.key === "v" || event.key === "V")) {
      event.preventDefault();
      void shell_paste(null);
      return;
    }
    if (is_send_key({ key: event.key, isComposing: native.isComposing, keyCode: native.keyCode, shiftKey: event.shiftKey, altKey: event.altKey, ctrlKey: event.ctrlKey, metaKey: event.metaKey }, props.sendWithCtrlEnter)) {
      event.preventDefault();
      form.current?.requestSubmit();
    }
  };

  const on_paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const data = event.clipboardData;
    const files = Array.from(data?.files ?? []);
    if (shell) {
      event.preventDefault();
      void shell_paste({ files, text: data?.getData("text/plain") ?? "" });
      return;
    }
    if (files.length > 0 && can_add) {
      event.preventDefault();
      void add(files);
    }
  };

  // Files dropped on the window, in the shell: registered as handles, then added.
  useEffect(() => {
    if (!shell || !can_add) return;
    let unlisten: (() => void) | null = null;
    let gone = false;
    onDragDrop((paths) => {
      const p = latest.current;
      set_dropping(false);
      if (p.locked || paths.length === 0) return;
      void dropped_files(paths)
        .then((files) => add(files))
        .then(() => field.current?.focus())
        .catch((error) => p.drafts.notice(p.conversationId, error_text(error, DROP_FAILED)));
    }).then(
      (off) => (gone ? off() : (unlisten = off)),
      () => {
        if (!gone) latest.current.drafts.notice(latest.current.conversationId, DROP_UNAVAILABLE);
      },
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [shell, can_add, add, field]);

  const drag_over = (event: DragEvent<HTMLFormElement>) => {
    if (!can_add || locked) return;
    event.preventDefault();
    set_dropping(true);
  };
  const drag_leave = (event: DragEvent<HTMLFormElement>) => {
    if (event.currentTarget.contains(event.relatedTarget as Node | null)) return;
    set_dropping(false);
  };
  const drop = (event: DragEvent<HTMLFormElement>) => {
    set_dropping(false);
    if (shell || !can_add || locked) return;
    event.preventDefault();
    const files = Array.from(event.dataTransfer.files);
    void add(files)
      .then(() => field.current?.focus())
      .catch((error) => drafts.notice(id, error_text(error, DROP_FAILED)));
  };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    // A capture on its way into the draft: what is sent now would leave it behind.
    if (pasting || voice_busy || voice_mode || screenshot.capturing) return;
    if (props.imagesOnly && draft.attachments.some((a) => !is_media_mime(attachment_type(a)))) {
      drafts.notice(id, IMAGES_ONLY_SEND_NOTICE);
      return;
    }
    props.onSend(event);
  };

  const empty = draft.text.trim() === "" && draft.attachments.length === 0;
  const disabled = !props.online || props.sending || pasting || voice_busy || voice_mode || screenshot.capturing || draft.checking > 0 || empty;
  const voice_disabled =
    !props.onSendVoice || Boolean(props.voiceDisabled) || !props.online || locked || props.sending || props.reEditing || Boolean(quote?.recalled);
  const send_voice = (recording: VoiceRecording) => props.onSendVoice?.(recording);
  const pick_files = (files: File[]) =>
    add(files).then(() => field.current?.focus());
  const scrolls = height >= COMPOSER_MAX_PX;

  return (
    <>
      <ComposerNotice
        notice={draft.notice}
        kind={draft.noticeKind}
        version={draft.noticeVersion}
        onDismiss={(version) => drafts.dismiss_notice(id, version)}
        hidden={props.selectionMode}
      />
      <form
        ref={form}
        className="composer-area"
        data-dropping={dropping ? "true" : undefined}
        onSubmit={submit}
        onDragEnter={drag_over}
        onDragOver={drag_over}
        onDragLeave={drag_leave}
        onDrop={drop}
      >
        <VoiceComposer
          disabled={voice_disabled}
          onSend={send_voice}
          onModeChange={set_voice_mode}
          onBusyChange={set_voice_busy}
          leadingActions={(enter_voice, busy) => (
            <ComposerActionsMenu
              disabled={locked || busy || !can_add || screenshot.capturing}
              imagesOnly={props.imagesOnly}
              onSelect={pick_files}
              onFileError={(text) => drafts.notice(id, text)}
              onVoice={enter_voice}
              voiceDisabled={voice_disabled}
              {...(props.onCall ? { onCall: props.onCall } : {})}
              showCall={props.showCall ?? false}
              onScreenshot={() => void screenshot.capture()}
              shell={shell}
            />
          )}
        >
        <div className="composer-editor" role="group" aria-label="消息输入区">
          {props.reEditing && (
            <div className="composer-bar composer-reedit">
              <SquarePen size={16} aria-hidden="true" />
              <div className="composer-bar-text">
                <strong>重新编辑</strong>
                <span>修改后将作为新消息发送</span>
              </div>
              <IconButton label="取消编辑" title="取消编辑（Esc）" disabled={locked} onClick={props.onCancelReEdit}>
                <X size={16} aria-hidden="true" />
              </IconButton>
            </div>
          )}
          {quote && (
            <div className="composer-bar composer-quote" role="group" aria-label="正在引用的消息" data-recalled={quote.recalled ? "true" : undefined}>
              <Quote size={16} aria-hidden="true" />
              <div className="composer-bar-text">
                {quote.recalled ? (
                  <span>原消息已撤回，请取消引用后发送</span>
                ) : (
                  <>
                    <strong>引用 {quote.senderName}</strong>
                    <span className="composer-quote-summary">{quote.summary}</span>
                  </>
                )}
              </div>
              <IconButton label="取消引用" disabled={locked} onClick={props.onCancelQuote}>
                <X size={16} aria-hidden="true" />
              </IconButton>
            </div>
          )}
          {(draft.checking > 0 || draft.attachments.length > 0) && (
            <div className="composer-attachments">
              {draft.checking > 0 && (
                <span className="composer-checking">
                  <Loader2 size={14} aria-hidden="true" />
                  正在检查附件…
                </span>
              )}
              {draft.attachments.map((a) => (
                <span key={a.id} className="composer-attachment">
                  <button
                    type="button"
                    className="composer-attachment-preview"
                    aria-label={`预览${attachment_name(a)}`}
                    onClick={() => {
                      const source = previewable(a);
                      if (source) set_previewing(source);
                    }}
                  >
                    {a.url ? <img src={a.url} alt="" /> : <FileIcon size={18} aria-hidden="true" />}
                    <span>{attachment_name(a)}</span>
                    {attachment_size(a) !== null && <span className="composer-attachment-size">{format_file_size(attachment_size(a)!)}</span>}
                  </button>
                  {drafts.remove && (
                    <IconButton label={`移除${attachment_name(a)}`} onClick={() => drafts.remove?.(id, a.id)}>
                      <X size={14} aria-hidden="true" />
                    </IconButton>
                  )}
                </span>
              ))}
            </div>
          )}
          <TextArea
            ref={field}
            variant="composer"
            data-conversation={id}
            placeholder="输入消息..."
            aria-label="输入消息"
            maxLength={COMPOSER_MAX_LENGTH}
            readOnly={locked}
            value={draft.text}
            style={{ height, overflowY: scrolls ? "auto" : "hidden" }}
            onChange={(event) => set_text(event.target.value)}
            onKeyDown={on_key_down}
            onPaste={on_paste}
          />
          <textarea ref={measure} className="ui-input ui-textarea ui-textarea-composer composer-measure" aria-hidden="true" tabIndex={-1} readOnly />
          <MentionPicker picker={picker} rosterKnown={props.rosterKnown} />
        </div>
        </VoiceComposer>
        <IconButton
          type="submit"
          variant="primary"
          className="composer-send"
          label="发送消息"
          title={send_button_title(props.sendWithCtrlEnter)}
          disabled={disabled}
        >
          <SendHorizontal size={18} aria-hidden="true" />
        </IconButton>
      </form>
      {previewing && <DraftAttachmentPreview source={previewing} onClose={() => set_previewing(null)} />}
    </>
  );
}
