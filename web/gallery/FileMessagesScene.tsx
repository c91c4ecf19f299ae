// Review scenes of file messages: a direct conversation with a link, loaded pictures, a video
// frame, a voice message and file cards in their states; and the preview dialog over two
// pictures. Never shipped.
import { useEffect, useMemo, useRef, useState } from "react";
import { ConversationPanel } from "../messages/view/ConversationPanel";
import { build_message_rows, type ListMessage } from "../messages/view/message-rows";
import { MessageRows, type RowPeople } from "../messages/view/MessageRows";
import type { AttachmentDescriptor } from "../messages/model/records";
import { FileMessage, FileMessageScope } from "../messages/file-message/FileMessage";
import { FileCard } from "../messages/file-message/FileCard";
import { ImageFrame } from "../messages/file-message/ImageFrame";
import { picture_geometry, type CardState } from "../messages/file-message/file-message-rules";
import { FileMessageRegistry } from "../messages/file-message/preview-registry";
import { memory_file_cache } from "../files/memory-file-cache";
import { at, message, Shell } from "./ConversationScene";

const nothing = () => {};
const ACCOUNT = { userId: "me", sessionId: "gallery", deviceId: "d1" };

/** A landscape drawn as a PNG: received pictures are drawn only when their header declares their size. */
function landscape(width: number, height: number, sky: string, ground: string): Blob {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const c = canvas.getContext("2d")!;
  c.fillStyle = sky;
  c.fillRect(0, 0, width, height);
  c.fillStyle = "#ffd166";
  c.beginPath();
  c.arc(width * 0.75, height * 0.28, Math.min(width, height) * 0.12, 0, 2 * Math.PI);
  c.fill();
  c.fillStyle = ground;
  c.beginPath();
  c.moveTo(0, height * 0.7);
  c.quadraticCurveTo(width * 0.3, height * 0.5, width * 0.6, height * 0.68);
  c.quadraticCurveTo(width * 0.9, height * 0.86, width, height * 0.66);
  c.lineTo(width, height);
  c.lineTo(0, height);
  c.closePath();
  c.fill();
  const binary = atob(canvas.toDataURL("image/png").split(",")[1]!);
  return new Blob([Uint8Array.from(binary, (ch) => ch.charCodeAt(0))], { type: "image/png" });
}

function picture(id: string, filename: string, width: number, height: number, sky: string, ground: string): AttachmentDescriptor {
  memory_file_cache.put(memory_file_cache.capture(ACCOUNT.sessionId), id, landscape(width, height, sky, ground));
  return descriptor(id, filename, 180_000, "image/png", { imageWidth: width, imageHeight: height });
}

function descriptor(id: string, filename: string, size: number, mime: string, extra: Partial<AttachmentDescriptor> = {}): AttachmentDescriptor {
  return { id, conversationId: "c2", filename, size: String(size), mime, chunkSize: 5_242_880, chunkCount: Math.max(1, Math.ceil(size / 5_242_880)), blake3: "", noncePrefix: "", encryptionVersion: 1, voiceDurationMs: 0, imageWidth: 0, imageHeight: 0, imagePreview: "", keyEnvelopes: [], ...extra };
}

function seed_cache() {
  memory_file_cache.set_session({ sessionId: ACCOUNT.sessionId, userId: ACCOUNT.userId });
  // An unfinished download from before a reload: its card shows it failed at 40 %.
  localStorage.setItem("quorvin-file-download-sessions", JSON.stringify([{ id: "fz", conversationId: "c2", filename: "设计稿合集.zip", size: 48_000_000, transferred: 19_200_000 }]));
}

function messages(now: Date): ListMessage[] {
  const m = (seq: number, sender: string, text: string | null, minutes: number, files: AttachmentDescriptor[] = []) =>
    message(seq, sender, text, at(now, 0, 9, minutes), { conversationId: "c2", files, payloadKind: files.length && text === null ? "FILE" : "PLAIN" });
  return [
    m(1, "u2", "评审的材料都在这里，原型地址 https://design.example.com/proto/v3（需要内网）。", 10),
    m(2, "u2", null, 11, [picture("fa", "首页.png", 1600, 1000, "#6fb1fc", "#3c9d5d")]),
    m(3, "me", null, 12, [picture("fb", "长图.png", 600, 1400, "#f4a261", "#2a9d8f")]),
    m(4, "u2", null, 13, [descriptor("fv", "演示.mp4", 12_582_913, "video/mp4")]),
    m(5, "u2", null, 14, [descriptor("fp", "报告:终稿?.pdf", 12_582_913, "application/pdf")]),
    m(6, "u2", null, 15, [descriptor("fz", "设计稿合集.zip", 48_000_000, "application/zip")]),
    m(7, "me", null, 16, [descriptor("fx", "交互说明-第三版-包含全部页面的详细标注与评审意见汇总.docx", 2_516_582, "application/vnd.openxmlformats-officedocument.wordprocessingml.document")]),
    m(8, "u2", null, 17, [descriptor("fm", "语音.mp3", 24_000, "audio/mpeg", { voiceDurationMs: 8_000 })]),
    m(9, "me", "收到，网址 www.example.com 我也看了。", 18),
  ];
}

const PEOPLE: RowPeople = {
  ownUserId: "me",
  group: false,
  fileAssistant: false,
  nameOf: (m) => (m.senderUserId === "me" ? "许言" : "林晓"),
  avatarOf: (id) => (id === "me" ? 1 : 2),
  roleOf: () => undefined,
  knownMember: () => true,
  manager: false,
};

export function FileMessagesScene() {
  const now = useMemo(() => new Date(), []);
  const [rows] = useState(() => {
    seed_cache();
    return build_message_rows(messages(now));
  });
  const [registry] = useState(() => new FileMessageRegistry());
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  return (
    <Shell selected="c2">
      <FileMessageScope registry={registry}>
        <ConversationPanel
          open
          webAddress=""
          header={{ kind: "direct", name: "林晓", online: true, onBack: nothing }}
          page={{ ready: true, loading: null, error: null, hasOlder: false, hasNewer: false }}
          hasRows
          rows={
            <MessageRows
              conversationId="c2"
              rows={rows}
              people={PEOPLE}
              unreadStartId={null}
              selectionMode={false}
              recalledDrafts={new Map()}
              highlightedId={null}
              now={now.getTime()}
              onOpenMenu={nothing}
              onOpenMember={nothing}
              onRetry={nothing}
              onReEdit={nothing}
              renderFile={(m, f) => <FileMessage file={f} account={ACCOUNT} own={m.senderUserId === "me"} />}
            />
          }
          scroll={{ messageList: list, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
          unread={0}
          scrollToLatest={nothing}
          retryPage={nothing}
          peerDeleted={false}
          composer={null}
        />
      </FileMessageScope>
    </Shell>
  );
}

/** The card and frame in each state side by side. */
export function FileStatesScene() {
  const base: CardState = { own: false, loading: false, failed: false, paused: false, local: false, downloaded: false, expired: false, progress: 0, error: "" };
  const pdf = descriptor("s1", "季度报告.pdf", 1_536_000, "application/pdf");
  const pic = descriptor("s2", "照片.jpg", 2_000_000, "image/jpeg", { imageWidth: 1200, imageHeight: 800 });
  const geometry = picture_geometry(pic)!;
  const cards: [string, Partial<CardState>][] = [
    ["未下载", {}],
    ["下载中 37%", { loading: true, progress: 0.37 }],
    ["已暂停", { loading: true, paused: true, progress: 0.37 }],
    ["失败", { failed: true, error: "网络连接失败，请检查网络后重试" }],
    ["已下载", { downloaded: true }],
    ["已过期", { expired: true, error: "文件已过期" }],
  ];
  const frames: [string, Partial<CardState & { phase: string }>][] = [
    ["未加载", {}],
    ["下载中", { loading: true, progress: 0.62 }],
    ["已暂停", { loading: true, paused: true, progress: 0.62 }],
    // A shown picture saved elsewhere from memory.
    ["保存中", { loading: true, progress: 0.42, phase: "保存文件中" }],
    ["失败", { failed: true, error: "文件加载失败" }],
    ["已过期", { expired: true }],
  ];
  return (
    <div className="file-states-scene" data-testid="gallery" style={{ display: "grid", gap: 24, alignContent: "start", padding: 32, background: "var(--surface)", minHeight: "100vh", color: "var(--text)" }}>
      <div style={{ display: "grid", gridTemplateColumns: "repeat(3, max-content)", gap: 12, alignItems: "start" }}>
        {cards.map(([name, patch]) => (
          <FileCard key={name} file={pdf} state={{ ...base, ...patch }} onOpen={nothing} onPause={nothing} onResume={nothing} />
        ))}
      </div>
      <div style={{ display: "flex", gap: 12, flexWrap: "wrap", alignItems: "start" }}>
        {frames.map(([name, patch]) => (
          <ImageFrame key={name} id={name} filename="照片.jpg" geometry={{ ...geometry, width: 200 }} src={null} state={{ ...base, phase: "", ready: false, ...patch }} onAction={nothing} />
        ))}
      </div>
    </div>
  );
}

/** The preview dialog open on the first of two pictures. */
export function FilePreviewScene() {
  const [registry] = useState(() => new FileMessageRegistry());
  const [files] = useState(() => {
    memory_file_cache.set_session({ sessionId: ACCOUNT.sessionId, userId: ACCOUNT.userId });
    return [picture("pa", "首页.png", 1600, 1000, "#6fb1fc", "#3c9d5d"), picture("pb", "详情页.png", 900, 1200, "#f4a261", "#2a9d8f")];
  });
  useEffect(() => {
    const timer = window.setTimeout(() => document.querySelector<HTMLElement>(".file-frame.is-loaded")?.click(), 200);
    return () => window.clearTimeout(timer);
  }, []);
  return (
    <div data-testid="gallery" style={{ padding: 32, minHeight: "100vh", background: "var(--canvas)" }}>
      <FileMessageScope registry={registry}>
        {files.map((f) => (
          <FileMessage key={f.id} file={f} account={ACCOUNT} own={false} />
        ))}
      </FileMessageScope>
    </div>
  );
}
