// Review scene of uploads still without an accepted message, one row per kind: a voice message,
// a picture drawn from its local copy under the progress overlay, and a document's upload card.
// Never shipped.
import { useEffect, useMemo, useRef, useState } from "react";
import { ConversationPanel } from "../messages/view/ConversationPanel";
import type { UploadGroup, UploadTask } from "../messages/view/message-rows";
import { UploadRow } from "../messages/view/UploadRow";
import { Shell } from "./ConversationScene";

const nothing = () => {};

function group(id: string, at: number, task: Partial<UploadTask> & Pick<UploadTask, "filename" | "size" | "transferred" | "status">): UploadGroup {
  return { group: id, submittedAt: at, tasks: [{ id: `t-${id}`, conversationId: "c2", speed: 0, outgoing: true, messageGroupId: id, messageIndex: 0, submittedAt: at, ...task }] };
}

export function UploadsScene() {
  const now = useMemo(() => Date.now(), []);
  const [picture, set_picture] = useState<Blob | null>(null);
  useEffect(() => {
    // The picked picture's own bytes, as the upload manager keeps them for the row.
    void fetch("/user-avatars/2.jpg")
      .then((r) => r.blob())
      .then(set_picture);
  }, []);
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const rows = [
    group("voice", now, { filename: "语音消息.mp3", size: 96_000, transferred: 33_600, status: "上传中", mime: "audio/mpeg", voiceDurationMs: 8_000 }),
    group("picture", now + 1, { filename: "海边.jpg", size: 2_400_000, transferred: 1_560_000, status: "上传中", mime: "image/jpeg", imageWidth: 640, imageHeight: 640, imageBlob: picture }),
    group("file", now + 2, { filename: "评审记录-第三版.docx", size: 1_843_200, transferred: 774_144, status: "上传中", mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" }),
  ];
  return (
    <Shell selected="c2">
      <ConversationPanel
        open
        webAddress=""
        header={{ kind: "direct", name: "林晓", accountNumber: "20002", online: true, onOpenDetails: nothing, onBack: nothing }}
        page={{ ready: true, loading: null, error: null, hasOlder: false, hasNewer: false }}
        hasRows
        rows={rows.map((row) => (
          <UploadRow key={row.group} upload={row} ownAvatarId={1} onPause={nothing} onResume={nothing} onRetry={nothing} />
        ))}
        scroll={{ messageList: list, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
        unread={0}
        scrollToLatest={nothing}
        retryPage={nothing}
        peerDeleted={false}
        composer={null}
      />
    </Shell>
  );
}
