// One received or sent attachment inside a bubble: a voice message, a picture or video frame, or
// a file card, with its download state. The menu and the preview dialog reach it through the
// registry of the conversation view (`FileMessageScope`).
import { createContext, useContext, useEffect, useImperativeHandle, useMemo, useRef, useState, useSyncExternalStore, type ReactNode, type Ref } from "react";
import { ConfirmDialog } from "../../ui";
import { VoicePlayer, type VoicePlayerHandle } from "../voice/VoicePlayer";
import type { AttachmentDescriptor } from "../../service/client/message-wire";
import { blocked_button, blocked_text, blocked_title } from "../../files/downloads/block-rule";
import type { DownloadAccount } from "../../files/downloads/download-attachment";
import { use_busy_token } from "../../files/use-busy-token";
import { FileCard } from "./FileCard";
import { FileMessageController, type FileMessageHandle, type FileMessageState } from "./file-message-controller";
import { auto_load_margin, auto_loads, is_voice, picture_geometry } from "./file-message-rules";
import { ImageFrame } from "./ImageFrame";
import { FileMessageRegistry } from "./preview-registry";
import { PreviewDialog } from "./PreviewDialog";
import { use_near } from "./use-near";

interface ScopeValue {
  registry: FileMessageRegistry;
  openPreview: (id: string) => void;
}

const ScopeContext = createContext<ScopeValue | null>(null);

/** The registry of the file messages inside it, and the preview dialog they open. */
export function FileMessageScope({ registry, children }: { registry: FileMessageRegistry; children: ReactNode }) {
  const [open, set_open] = useState<string | null>(null);
  const value = useMemo(() => ({ registry, openPreview: set_open }), [registry]);
  return (
    <ScopeContext.Provider value={value}>
      {children}
      {open !== null && <PreviewDialog key={open} registry={registry} initialId={open} onClose={() => set_open(null)} />}
    </ScopeContext.Provider>
  );
}

export interface FileMessageProps {
  file: AttachmentDescriptor;
  account: DownloadAccount;
  own: boolean;
  /** The small picture of a pinned-message bar: only a loaded picture or an empty placeholder. */
  thumbnail?: boolean;
  onStateChange?: (state: ReturnType<FileMessageHandle["get_state"]>) => void;
  handleRef?: Ref<FileMessageHandle>;
}

export function FileMessage(props: FileMessageProps) {
  const { account } = props;
  // A new file or account session starts over.
  return <FileMessageFor key={`${props.file.id}\n${account.userId}\n${account.sessionId}`} {...props} />;
}

function FileMessageFor({ file, account, own, thumbnail = false, onStateChange, handleRef }: FileMessageProps) {
  const scope = useContext(ScopeContext);
  const acquire = use_busy_token();
  const voice = useRef<VoicePlayerHandle>(null);
  const frame = useRef<HTMLDivElement>(null);
  const [controller] = useState(() => new FileMessageController(file, { account, own }));
  controller.options = {
    account,
    own,
    acquire,
    openPreview: scope ? () => scope.openPreview(file.id) : undefined,
    play: () => voice.current?.play(),
    stopPlayback: () => voice.current?.stop(),
  };
  const state: FileMessageState = useSyncExternalStore(controller.subscribe, () => controller.state);
  useEffect(() => controller.mount(), [controller]);
  useImperativeHandle(handleRef, () => controller, [controller]);

  const voice_message = is_voice(file);
  // A loaded picture that may not be drawn shows as the file card.
  const geometry = voice_message || state.undrawable ? null : picture_geometry(file);
  const registers = !thumbnail && !voice_message && controller.previewable;
  useEffect(() => {
    // A thumbnail stands beside the bubble's own file message: the menu and the preview use that.
    if (!scope || thumbnail) return;
    const drop_handle = scope.registry.add_handle(file.id, controller);
    const drop_preview = registers ? scope.registry.add_previewable({ id: file.id, controller, element: () => frame.current }) : () => {};
    return () => {
      drop_handle();
      drop_preview();
    };
  }, [scope, controller, file.id, registers, thumbnail]);

  const snapshot = `${state.loading}${state.local}${state.downloaded}${state.failed}`;
  const on_change = useRef(onStateChange);
  on_change.current = onStateChange;
  useEffect(() => on_change.current?.(controller.get_state()), [snapshot, controller]);

  const near = use_near(frame, geometry ? auto_load_margin(geometry.kind) : 0, geometry !== null && !thumbnail && !state.expired);
  // A thumbnail is on screen wherever it stands (the pinned bar): its picture loads at once.
  useEffect(() => {
    if ((near || thumbnail) && auto_loads(file) && !controller.state.blob && !controller.state.failed && !controller.state.expired) controller.load(true).catch(() => undefined);
  }, [near, thumbnail, file, controller]);

  const blocked = state.blocked && (
    <ConfirmDialog title={blocked_title} description={blocked_text} confirmText={blocked_button} onConfirm={controller.close_blocked} />
  );

  if (thumbnail) {
    return (
      <span className="file-thumbnail" data-message-file={file.id}>
        {state.url && geometry?.kind === "image" ? <img src={state.url} alt="" /> : null}
      </span>
    );
  }
  if (voice_message) {
    return (
      <div className="file-voice" data-message-file={file.id}>
        <VoicePlayer ref={voice} id={file.id} durationMs={file.voiceDurationMs} readBlob={controller.read_blob} downloadProgress={state.loading ? state.progress : null} />
        {blocked}
      </div>
    );
  }
  if (geometry) {
    return (
      <div className="file-frame-slot" ref={frame}>
        <ImageFrame
          id={file.id}
          filename={file.filename}
          geometry={geometry}
          src={geometry.kind === "image" ? state.url : null}
          state={{ ...state, ready: state.url !== null }}
          onAction={(action) => {
            if (action === "pause") controller.pause();
            else if (action === "resume") void controller.resume();
            else if (action === "retry" || action === "load") void controller.resume();
            else void controller.open().catch(() => undefined);
          }}
        />
        {blocked}
      </div>
    );
  }
  return (
    <div className="file-card-slot" ref={frame}>
      <FileCard
        file={file}
        state={{ ...state, own }}
        busy={state.busy}
        onOpen={() => void controller.open().catch(() => undefined)}
        onPause={controller.pause}
        onResume={() => void controller.resume()}
      />
      {blocked}
    </div>
  );
}
