// Review scenes: a message's menu with the reaction strip over rows with chips and a burst held
// still; the pinned bar with three pins (a picture among them) over a pin event row. Never shipped.
import { useMemo, useState } from "react";
import { memory_file_cache } from "../files/memory-file-cache";
import { MessageMenu } from "../messages/menu/MessageMenu";
import type { AttachmentDescriptor, MessageRecord } from "../messages/model/records";
import { ReactionChoices, type ReactionEmoji } from "../messages/model/reactions";
import { PinEventNotice } from "../messages/pins/PinEventNotice";
import { PinnedMessagesBar } from "../messages/pins/PinnedMessagesBar";
import type { PinRecord } from "../messages/pins/pin-rules";
import { ReactionChips } from "../messages/reactions/ReactionChips";
import { ReactionStrip } from "../messages/reactions/ReactionStrip";

const nothing = () => {};
const update = async () => {};
const PREVIEW = "/9j/4AAQSkZJRgABAQAAAQABAAD/2wCEAA0JCgsKCA0LCgsODg0PEyAVExISEyccHhcgLikxMC4pLSwzOko+MzZGNywtQFdBRkxOUlNSMj5aYVpQYEpRUk8BDg4OExETJhUVJk81LTVPT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT09PT//AABEIACAAIAMBEQACEQEDEQH/xAGiAAABBQEBAQEBAQAAAAAAAAAAAQIDBAUGBwgJCgsQAAIBAwMCBAMFBQQEAAABfQECAwAEEQUSITFBBhNRYQcicRQygZGhCCNCscEVUtHwJDNicoIJChYXGBkaJSYnKCkqNDU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVmZ2hpanN0dXZ3eHl6g4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2drh4uPk5ebn6Onq8fLz9PX29/j5+gEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoLEQACAQIEBAMEBwUEBAABAncAAQIDEQQFITEGEkFRB2FxEyIygQgUQpGhscEJIzNS8BVictEKFiQ04SXxFxgZGiYnKCkqNTY3ODk6Q0RFRkdISUpTVFVWV1hZWmNkZWZnaGlqc3R1dnd4eXqCg4SFhoeIiYqSk5SVlpeYmZqio6Slpqeoqaqys7S1tre4ubrCw8TFxsfIycrS09TV1tfY2dri4+Tl5ufo6ery8/T19vf4+fr/2gAMAwEAAhEDEQA/AIESvbbPHhInRKzbOuEiwiVm2dkJE6JWbZ1wkUkSt2z5eEidEqGzshInRKzbOuEiwiVm2dcJFFErds+XhIsIlZtnZCROiVm2dcJE6JWbZ2QkUkSt2z5eEidErNs64SLCJUNnZCROiVm2dcJH/9k=";

function record(id: string, seq: string, text: string | null, sender = "u2", files: AttachmentDescriptor[] = []): MessageRecord {
  return {
    id,
    conversationId: "g1",
    senderUserId: sender,
    senderDeviceId: "d",
    clientMessageId: `client-${id}`,
    seq,
    payloadKind: files.length > 0 ? "FILE" : "PLAIN",
    text,
    encryptedPayload: null,
    file: null,
    files,
    acceptedAt: new Date(Date.now() - 3_600_000).toISOString(),
    quote: null,
  };
}

function file(id: string, filename: string, mime: string, preview = ""): AttachmentDescriptor {
  return { id, filename, size: "204800", mime, blake3: "", chunkSize: 5_242_880, chunkCount: 1, noncePrefix: "", encryptionVersion: 1, voiceDurationMs: 0, imageWidth: preview ? 32 : 0, imageHeight: preview ? 32 : 0, imagePreview: preview, keyEnvelopes: [] } as unknown as AttachmentDescriptor;
}

const LIKE = "\u{1F44D}" as ReactionEmoji;
const HEART = "\u2764\uFE0F" as ReactionEmoji;
const PARTY = "\u{1F389}" as ReactionEmoji;

export function ReactionsScene() {
  const strip = ReactionChoices.slice(0, 10) as ReactionEmoji[];
  return (
    <>
      <main className="gallery-chat message-list gallery-frozen-burst" data-testid="gallery">
        <div className="message-row">
          <div className="message-content">
            <div className="message-bubble">周五晚上八点发布，大家确认一下各自的清单。</div>
            <ReactionChips rows={[{ emoji: LIKE, count: 3, mine: true }, { emoji: HEART, count: 1, mine: false }, { emoji: "\u{1F929}" as ReactionEmoji, count: 1, mine: false }]} disabled={false} choose={nothing} effect={{ emoji: LIKE, key: 1 }} />
          </div>
        </div>
        <div className="message-row is-own">
          <div className="message-content">
            <div className="message-bubble">收到，我这边没问题。</div>
            <ReactionChips rows={[{ emoji: PARTY, count: 2, mine: false }]} disabled={false} choose={nothing} />
          </div>
        </div>
      </main>
      <MessageMenu
        x={760}
        y={260}
        strip={<ReactionStrip emoji={strip} rows={[{ emoji: LIKE, count: 3, mine: true }]} disabled={false} choose={nothing} />}
        actions={[
          { label: "复制", icon: "copy", run: nothing },
          { label: "引用", icon: "quote", run: nothing },
          { label: "仅为我置顶", icon: "pin", group: "pin", run: nothing },
          { label: "为所有人置顶", icon: "pin", group: "pin", run: nothing },
          { label: "仅为我删除", icon: "delete", group: "delete", danger: true, run: nothing },
        ]}
        onClose={nothing}
      />
    </>
  );
}

// The pinned picture as the conversation already loaded it: in memory, so the thumbnail shows it.
const PIN_ACCOUNT = { userId: "me", sessionId: "gallery-pins", deviceId: "d1" };
function hold_pinned_picture(): void {
  memory_file_cache.set_session({ sessionId: PIN_ACCOUNT.sessionId, userId: PIN_ACCOUNT.userId });
  const bytes = Uint8Array.from(atob(PREVIEW), (ch) => ch.charCodeAt(0));
  memory_file_cache.put(memory_file_cache.capture(PIN_ACCOUNT.sessionId), "f1", new Blob([bytes], { type: "image/jpeg" }));
}

export function PinnedBarScene() {
  useState(hold_pinned_picture);
  const pins = useMemo<PinRecord[]>(
    () => [
      { id: "p1", scope: "EVERYONE", actorUserId: "me", actorName: "周宁", message: record("m1", "3", "本周五晚上八点发布，回滚方案见共享盘。") },
      { id: "p2", scope: "EVERYONE", actorUserId: "u3", actorName: "陈明远", message: record("m2", "5", null, "u3", [file("f1", "发布看板.jpg", "image/jpeg", PREVIEW)]) },
      { id: "p3", scope: "SELF", actorUserId: "me", actorName: "周宁", message: record("m3", "6", null, "u2", [file("f2", "发布清单-v3.xlsx", "application/vnd.ms-excel")]) },
    ],
    [],
  );
  const names: Record<string, string> = { me: "周宁", u2: "林晓雨", u3: "陈明远" };
  return (
    <main className="gallery-chat conversation-view" data-testid="gallery" style={{ ["--pinned-message-count" as string]: 3 }}>
      <PinnedMessagesBar pins={pins} group manager online ownUserId="me" fileAccount={PIN_ACCOUNT} senderName={(m) => names[m.senderUserId] ?? ""} locate={nothing} update={update} />
      <div className="message-list-content">
        <div className="message-row">
          <div className="message-content">
            <div className="message-bubble">本周五晚上八点发布，回滚方案见共享盘。</div>
          </div>
        </div>
        <PinEventNotice motionKey="pin:e1" event={{ id: "e1", pinId: "p1", anchorSeq: "3", createdAt: new Date(Date.now() - 600_000).toISOString(), actorName: "周宁", message: pins[0]!.message }} locate={nothing} />
      </div>
    </main>
  );
}
