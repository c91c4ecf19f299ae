// Test page: the composer over the fake shell, with the draft store and the message operations;
// sends are answered in the page. Driven through window.__composer. Query: group=1 for a group
// with a roster, top=1 to put the composer at the top of its panel.
import { useMemo, useRef, useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import "../../../shell/styles/index.css";
import { install_fake_shell } from "../../../bridge/native-bridge.fake";
import { Composer } from "../../compose/Composer";
import type { MentionMember } from "../../compose/composer-rules";
import { DraftStore } from "../../compose/draft-store";
import { MessageOperations } from "../../compose/message-operations";
import type { MessageRecord } from "../../model/records";
import { inert_operation_deps } from "../../compose/test-operations";

declare global {
  interface Window {
    __composer: { posts: unknown[]; clipboard: string; text(): string };
  }
}

const params = new URLSearchParams(window.location.search);
const group = params.get("group") === "1";
const top = params.get("top") === "1";
const page = (window.__composer = { posts: [], clipboard: "", text: () => drafts.get("c1").text });
const shell = install_fake_shell();
shell.handle("clipboard_text", () => page.clipboard);

const roster: MentionMember[] = [
  { id: "u1", displayName: "我自己" },
  { id: "u2", displayName: "林晓", accountNumber: "10002", role: "OWNER" },
  { id: "u3", displayName: "周航", role: "ADMIN" },
  { id: "u4", displayName: "陈默", accountNumber: "10004" },
];
const drafts = new DraftStore("u1", null);
const known = new Map<string, MessageRecord[]>();
const operations = new MessageOperations(
  inert_operation_deps(known, drafts, {
    request: async (_path, call) => {
      page.posts.push(call.body as never);
      const body = call.body as { clientMessageId: string; text: string };
      return { message: { id: `srv-${body.clientMessageId}`, conversationId: "c1", senderUserId: "u1", clientMessageId: body.clientMessageId, text: body.text } };
    },
  }),
);

function App() {
  useSyncExternalStore((l) => drafts.subscribe(l), () => drafts.version());
  const state = useSyncExternalStore(operations.subscribe, () => operations.state);
  const panel = useRef<HTMLDivElement>(null);
  const filler = useMemo(() => <div className="message-list" style={{ flex: 1 }} />, []);
  return (
    <div ref={panel} data-testid="panel" style={{ display: "flex", flexDirection: "column", height: "100vh" }}>
      {!top && filler}
      <Composer
        conversationId="c1"
        isGroup={group}
        imagesOnly={false}
        roster={roster}
        rosterKnown
        ownUserId="u1"
        drafts={drafts}
        online
        sending={state.submitting.has("c1")}
        locked={state.submitting.has("c1")}
        sendWithCtrlEnter={false}
        panelRef={panel}
        quote={operations.quote_draft("c1")}
        reEditing={operations.re_editing("c1")}
        onSend={() => void operations.send()}
        onCancelReEdit={() => operations.cancel_re_edit("c1")}
        onCancelQuote={() => operations.cancel_quote("c1")}
      />
      {top && filler}
    </div>
  );
}

createRoot(document.getElementById("root")!).render(<App />);
