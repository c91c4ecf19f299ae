// The composer's "更多消息操作" button and its menu: files, a voice message, calls and, inside
// the shell, a screen capture.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Plus } from "lucide-react";
import { is_native_shell } from "../../bridge/platform";
import { IconButton } from "../../ui";
import { MessageMenu } from "../menu/MessageMenu";
import type { MessageMenuAction } from "../menu/actions";
import { FilePickerButton } from "./FilePickerButton";

export const ACTIONS_LABEL = "更多消息操作";
export const MEDIA_ACCEPT = "image/*,audio/*,video/*";

export interface ComposerActionsMenuProps {
  disabled: boolean;
  imagesOnly: boolean;
  onSelect: (files: File[]) => unknown;
  onFileError?: (text: string) => void;
  onScreenshot?: () => void;
  onVoice: () => void;
  voiceDisabled: boolean;
  onCall?: (kind: "voice" | "video") => void;
  showCall?: boolean;
  /** Defaults to the page's shell; tests pass their own. */
  shell?: boolean;
}

export interface ActionEntry {
  label: string;
  run: () => void;
}

/** The menu's entries in their order. */
export function composer_action_entries(
  props: Pick<ComposerActionsMenuProps, "imagesOnly" | "voiceDisabled" | "onScreenshot" | "onVoice" | "onCall" | "showCall"> & { shell: boolean; openFiles: () => void },
): ActionEntry[] {
  const entries: ActionEntry[] = [{ label: props.imagesOnly ? "发送图片、音频或视频" : "发送图片/文件", run: props.openFiles }];
  if (!props.voiceDisabled) entries.push({ label: "发送语音消息", run: props.onVoice });
  if (props.showCall ?? true) {
    entries.push({ label: "语音通话", run: () => props.onCall?.("voice") });
    entries.push({ label: "视频通话", run: () => props.onCall?.("video") });
  }
  const screenshot = props.onScreenshot;
  if (props.shell && screenshot) entries.push({ label: "截取屏幕", run: () => screenshot() });
  return entries;
}

export function ComposerActionsMenu(props: ComposerActionsMenuProps) {
  const { disabled } = props;
  const shell = props.shell ?? is_native_shell();
  const [open, set_open] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  // A press on the button closes an open menu (a press outside it) before the click toggles.
  const open_at_press = useRef(false);

  useEffect(() => {
    if (disabled) set_open(false);
  }, [disabled]);

  return (
    <FilePickerButton
      onSelect={props.onSelect}
      {...(props.onFileError ? { onError: props.onFileError } : {})}
      disabled={disabled}
      {...(props.imagesOnly ? { accept: MEDIA_ACCEPT } : {})}
      render={(open_files) => {
        const actions: MessageMenuAction[] = composer_action_entries({ ...props, shell, openFiles: open_files }).map((e) => ({
          label: e.label,
          run: () => {
            set_open(false);
            e.run();
          },
        }));
        return (
          <>
            <IconButton
              ref={button}
              className="composer-actions-button"
              shape="circle"
              label={ACTIONS_LABEL}
              aria-haspopup="menu"
              aria-expanded={open && !disabled}
              disabled={disabled}
              onPointerDown={() => (open_at_press.current = open)}
              onClick={() => {
                set_open(!open_at_press.current);
                open_at_press.current = false;
              }}
              onKeyDown={(e: KeyboardEvent<HTMLButtonElement>) => {
                if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                  e.preventDefault();
                  set_open(true);
                }
              }}
            >
              <Plus size={20} aria-hidden="true" />
            </IconButton>
            {open && !disabled && (
              <MessageMenu x={0} y={0} anchor={button.current} label={ACTIONS_LABEL} className="composer-actions-menu" actions={actions} onClose={() => set_open(false)} />
            )}
          </>
        );
      }}
    />
  );
}
