// Review scenes of voice messages and images: the recorder's panel, bubbles in each state, the
// image viewer, a draft's preview and the composer's actions menu. Never shipped.
import { useEffect, useMemo, useSyncExternalStore, type ReactNode } from "react";
import { Composer } from "../messages/compose/Composer";
import { DraftAttachmentPreview } from "../messages/compose/DraftAttachmentPreview";
import { DraftStore } from "../messages/compose/draft-store";
import { ImageViewer } from "../messages/image-viewer/ImageViewer";
import { VoiceBubble } from "../messages/voice/VoiceBubble";
import { UploadingVoiceBubble } from "../messages/voice/UploadingVoiceBubble";
import { VoiceComposer, type RecorderLike } from "../messages/voice/recorder/VoiceComposer";
import type { VoiceRecorderEvents } from "../messages/voice/recorder/VoiceRecorder";
import { player_label } from "../messages/voice/voice-rules";

const nothing = () => {};

/** A recorder that runs at once and reports a steady level. */
function steady_recorder(events: VoiceRecorderEvents): RecorderLike {
  return {
    start: async () => {
      setTimeout(() => events.level?.(0.72), 0);
      return true;
    },
    stop: () => new Promise(() => {}),
    cancel: nothing,
  };
}

export function VoiceRecordingScene() {
  return (
    <div className="voice-scene" data-testid="gallery" style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      <div className="message-list" style={{ flex: 1 }} />
      <form className="composer-area" onSubmit={(e) => e.preventDefault()}>
        <VoiceComposer
          disabled={false}
          onSend={nothing}
          finePointer
          createRecorder={steady_recorder}
          leadingActions={(enter) => <EnterOnMount enter={enter} />}
        >
          <textarea />
        </VoiceComposer>
      </form>
    </div>
  );
}

function EnterOnMount({ enter }: { enter: () => void }) {
  useEffect(() => enter(), [enter]);
  return null;
}

export function VoiceBubblesScene() {
  const rows: { label: string; node: ReactNode }[] = [
    { label: "未播放，3 秒", node: <VoiceBubble durationMs={3000} state="idle" label={player_label("idle", 3000, "")} icon="signal" onClick={nothing} /> },
    { label: "播放中，24 秒", node: <VoiceBubble durationMs={24_000} state="playing" label={player_label("playing", 24_000, "")} icon="signal" pressed onClick={nothing} /> },
    { label: "下载中，42%", node: <VoiceBubble durationMs={12_000} state="loading" label={player_label("loading", 12_000, "")} icon="spinner" progress={0.42} onClick={nothing} /> },
    { label: "已过期", node: <VoiceBubble durationMs={60_000} state="error" label="文件已过期" icon="retry" onClick={nothing} /> },
    { label: "发送中", node: <UploadingVoiceBubble task={{ status: "上传中", transferred: 35, size: 100, voiceDurationMs: 8000 }} retry={nothing} resume={nothing} /> },
    { label: "已暂停", node: <UploadingVoiceBubble task={{ status: "已暂停", transferred: 60, size: 100, voiceDurationMs: 8000 }} retry={nothing} resume={nothing} /> },
    { label: "发送失败", node: <UploadingVoiceBubble task={{ status: "失败", transferred: 10, size: 100, voiceDurationMs: 75_000, error: "网络中断" }} retry={nothing} resume={nothing} /> },
  ];
  return (
    <div className="voice-scene" data-testid="gallery" style={{ display: "grid", gridTemplateColumns: "120px 1fr", gap: 14, alignItems: "center", alignContent: "start", padding: 32, background: "var(--canvas)", minHeight: "100vh", color: "var(--text)" }}>
      {rows.map((row) => (
        <div key={row.label} style={{ display: "contents" }}>
          <span style={{ color: "var(--muted)", fontSize: 13 }}>{row.label}</span>
          <div>{row.node}</div>
        </div>
      ))}
    </div>
  );
}

/** A landscape picture drawn as an SVG data URL: sky, hills and a sun, with a grid to judge the zoom. */
const PICTURE =
  "data:image/svg+xml;charset=utf-8," +
  encodeURIComponent(
    `<svg xmlns="http://www.w3.org/2000/svg" width="1600" height="1000" viewBox="0 0 1600 1000">
      <defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6fb1fc"/><stop offset="1" stop-color="#d8ecff"/></linearGradient></defs>
      <rect width="1600" height="1000" fill="url(#s)"/>
      <circle cx="1220" cy="250" r="110" fill="#ffd166"/>
      <path d="M0 720 Q300 520 620 700 T1250 660 T1600 690 V1000 H0Z" fill="#3c9d5d"/>
      <path d="M0 820 Q420 690 840 820 T1600 800 V1000 H0Z" fill="#2d7a47"/>
      ${Array.from({ length: 15 }, (_, i) => `<line x1="${(i + 1) * 100}" y1="0" x2="${(i + 1) * 100}" y2="1000" stroke="#ffffff" stroke-opacity="0.25"/>`).join("")}
    </svg>`,
  );

export function ImageViewerScene() {
  return (
    <div className="voice-scene" data-testid="gallery" style={{ padding: 32, background: "var(--surface)", minHeight: "100vh" }}>
      <div style={{ width: 760, margin: "0 auto" }}>
        <ImageViewer src={PICTURE} alt="风景" />
      </div>
    </div>
  );
}

const NOTES = `项目周会纪要（12 月 16 日）

1. 语音消息：录音、试听后发送已完成联调，最长 60 秒。
2. 图片查看：支持滚轮和双指缩放，双击恢复。
3. 下周：补充文件预览的大文件提示，整理发布说明。

参会：林晓、周航、陈默
`;

export function DraftPreviewScene() {
  const file = useMemo(() => new File([NOTES], "周会纪要.txt", { type: "text/plain" }), []);
  return (
    <div className="voice-scene" data-testid="gallery" style={{ minHeight: "100vh" }}>
      <DraftAttachmentPreview source={file} onClose={nothing} />
    </div>
  );
}

export function ComposerActionsScene() {
  const drafts = useMemo(() => new DraftStore("me", null), []);
  useSyncExternalStore((l) => drafts.subscribe(l), () => drafts.version());
  return (
    <div className="voice-scene" data-testid="gallery" style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      <div className="message-list" style={{ flex: 1 }} />
      <Composer
        conversationId="c1"
        isGroup={false}
        imagesOnly={false}
        roster={[]}
        rosterKnown
        ownUserId="me"
        drafts={drafts}
        online
        sending={false}
        locked={false}
        sendWithCtrlEnter={false}
        quote={null}
        reEditing={false}
        onSend={nothing}
        onCancelReEdit={nothing}
        onCancelQuote={nothing}
        onSendVoice={nothing}
        showCall
        onCall={nothing}
        shell={false}
      />
    </div>
  );
}
