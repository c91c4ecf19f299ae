// Test page: the reaction strip in a narrow box, the chips of one message over the real hook with
// a stubbed service, and the pinned bar over the message overlay; driven through window.__reactions.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../shell/styles/index.css";
import { set_session_access } from "../../../service/client/session-state";
import { overlay_mark_deleted, overlay_reset } from "../../menu/message-overlay";
import type { MessageRecord } from "../../model/records";
import { ReactionChoices, type ReactionEmoji } from "../../model/reactions";
import { PinnedMessagesBar } from "../../pins/PinnedMessagesBar";
import type { PinRecord } from "../../pins/pin-rules";
import { use_message_pins } from "../../pins/use-message-pins";
import { ReactionChips } from "../../reactions/ReactionChips";
import { ReactionStrip } from "../../reactions/ReactionStrip";
import { use_message_reactions } from "../../reactions/use-message-reactions";

declare global {
  interface Window {
    __ready: boolean;
    __reactions: { chosen: string[]; puts: number; deletePinned(id: string): void };
  }
}

const api = (window.__reactions = { chosen: [], puts: 0, deletePinned: () => {} } as Window["__reactions"]);
set_session_access("token", "s1");
overlay_reset("me");

const message = (id: string, seq: string, text: string): MessageRecord => ({
  id,
  conversationId: "c1",
  senderUserId: "u2",
  senderDeviceId: "d2",
  clientMessageId: `client-${id}`,
  seq,
  payloadKind: "PLAIN",
  text,
  encryptedPayload: null,
  file: null,
  files: [],
  acceptedAt: "2026-12-16T01:00:00Z",
  quote: null,
});
const messages = [message("m1", "1", "第一条"), message("m2", "2", "第二条"), message("m3", "3", "第三条")];
const pin = (m: MessageRecord): Omit<PinRecord, "message"> & { message: MessageRecord } => ({ id: `p-${m.id}`, scope: "EVERYONE", actorUserId: "u2", actorName: "乙", message: m });

// The service: a snapshot with one 👍, PUTs confirmed, the three messages pinned.
const real_fetch = window.fetch.bind(window);
let mine = false;
window.fetch = async (input, init) => {
  const url = String(input);
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { "Content-Type": "application/json" } });
  if (url.includes("/reactions/query")) return json({ m1: [{ emoji: "\u{1F44D}", count: mine ? 2 : 1, mine }] });
  if (url.includes("/reactions")) {
    api.puts += 1;
    mine = (JSON.parse(String(init?.body)) as { selected: boolean }).selected;
    return json({ ok: true });
  }
  if (url.includes("/pins")) return json({ pins: messages.map(pin), events: [] });
  return real_fetch(input, init);
};

function Page() {
  const reactions = use_message_reactions("s1", "c1", messages, true);
  const pins = use_message_pins("s1", "c1", true, { afterSeq: "0", beforeSeq: null }, "me");
  const [, set_tick] = useState(0);
  useEffect(() => {
    api.deletePinned = (id) => {
      overlay_mark_deleted([id]);
      set_tick((n) => n + 1);
    };
  }, []);
  const rows = reactions.rows.get("m1");
  useEffect(() => {
    if (rows && pins.pins.length > 0) window.__ready = true;
  }, [rows, pins.pins.length]);
  const effect = reactions.effect?.messageId === "m1" ? reactions.effect : null;
  return (
    <div style={{ padding: 24 }}>
      <div id="strip-box" style={{ width: 200, border: "1px solid #ccc" }}>
        <ReactionStrip emoji={ReactionChoices as ReactionEmoji[]} rows={[]} disabled={false} choose={(e) => api.chosen.push(e)} />
      </div>
      <div id="chips" style={{ marginTop: 24 }}>
        {rows && <ReactionChips rows={rows} disabled={reactions.busy("m1")} choose={(e) => reactions.toggle("m1", e)} effect={effect} />}
      </div>
      <div id="bar" style={{ marginTop: 24, width: 480, ["--pinned-message-count" as string]: 3 }}>
        <PinnedMessagesBar pins={pins.pins} group online manager={false} ownUserId="me" fileAccount={{ userId: "me", sessionId: "", deviceId: "" }} senderName={() => "乙"} locate={() => {}} update={pins.update} />
      </div>
    </div>
  );
}

createRoot(document.getElementById("root")!).render(
  <QueryClientProvider client={new QueryClient()}>
    <Page />
  </QueryClientProvider>,
);
