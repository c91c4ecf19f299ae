// Test page: 300 message rows in the conversation view's list with selection mode, press-and-drag
// selection and the range button; the test reads the chosen ids, the scroll intents and the
// clicks that reached the rows through window.__qs. bench/quick-select drives it for its figures.
import { Profiler, useCallback, useEffect, useMemo, useRef } from "react";
// React's profiling build: its Profiler reports renders in a production bundle too (the client
// build drops them), so the benchmark counts the renders a drag causes.
import { createRoot } from "react-dom/profiling";
import "../../../shell/styles/index.css";
import type { MessageRecord } from "../../model/records";
import { message } from "../../model/test-records";
import { RangeSelectButton } from "../../selection/RangeSelectButton";
import { use_message_selection, type MessageSelection } from "../../selection/use-message-selection";
import { use_quick_select } from "../../selection/use-quick-select";
import { ConversationPanel } from "../../view/ConversationPanel";
import { build_message_rows } from "../../view/message-rows";
import { MessageRows, type RowPeople } from "../../view/MessageRows";

declare global {
  interface Window {
    __qs: { ids: () => string[]; current: () => boolean; intents: number[]; clicks: number; selection: MessageSelection | null };
  }
}

const COUNT = 300;
const day = Date.UTC(2026, 11, 16, 1, 0, 0);
const MESSAGES: MessageRecord[] = Array.from({ length: COUNT }, (_, i) =>
  message({ id: `m${i + 1}`, seq: String(i + 1), senderUserId: i % 3 === 0 ? "me" : "u2", text: `第 ${i + 1} 条消息${i % 5 === 0 ? "，稍长一些的内容让这一行换行显示，测试不同高度的行" : ""}`, acceptedAt: new Date(day + i * 60_000).toISOString(), clientMessageId: `c${i + 1}` }),
);
const people: RowPeople = {
  ownUserId: "me",
  group: false,
  fileAssistant: false,
  nameOf: (m) => (m.senderUserId === "me" ? "我" : "林晓"),
  avatarOf: () => null,
  roleOf: () => undefined,
  knownMember: () => true,
  manager: false,
};
const nothing = () => {};
window.__qs = { ids: () => [], current: () => false, intents: [], clicks: 0, selection: null };

function Page() {
  const list = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const resolve = useCallback((m: MessageRecord) => m, []);
  const selection = use_message_selection('["me","c1","1"]', MESSAGES, resolve);
  const by_id = useMemo(() => new Map(MESSAGES.map((m) => [m.id, m] as const)), []);
  const lookup = useCallback((id: string) => by_id.get(id), [by_id]);
  const quick = use_quick_select(list, selection, lookup, true);
  window.__qs.selection = selection;
  window.__qs.ids = () => [...window.__qs.selection!.ids];
  window.__qs.current = () => window.__qs.selection!.current;
  const rows = useMemo(() => build_message_rows(MESSAGES), []);
  useEffect(() => {
    const on_intent = (e: Event) => window.__qs.intents.push((e as CustomEvent<{ deltaY: number }>).detail.deltaY);
    const element = list.current;
    element?.addEventListener("ui-scroll-intent", on_intent);
    return () => element?.removeEventListener("ui-scroll-intent", on_intent);
  }, []);
  const row_selection = useMemo(() => ({ ids: selection.ids, busy: selection.busy, toggle: selection.toggle }), [selection.ids, selection.busy, selection.toggle]);
  return (
    <div style={{ height: "100vh", display: "flex" }} className="conversation-page-host">
      <ConversationPanel
        open
        webAddress=""
        header={{ kind: "direct", name: "林晓", online: true, selection: selection.current ? { count: selection.items.length, busy: selection.busy } : null }}
        page={{ ready: true, loading: null, error: null, hasOlder: false, hasNewer: false }}
        hasRows
        rows={
          <div onClick={() => (window.__qs.clicks += 1)}>
            <MessageRows conversationId="c1" rows={rows} people={people} unreadStartId={null} selectionMode={selection.current} selection={row_selection} recalledDrafts={new Map()} highlightedId={null} onOpenMenu={nothing} onOpenMember={nothing} onRetry={nothing} onReEdit={nothing} />
          </div>
        }
        scroll={{ messageList: list, messageContent: content, awayFromBottom: false, showHistoryStart: false }}
        unread={0}
        scrollToLatest={nothing}
        retryPage={nothing}
        peerDeleted={false}
        dragSelecting={quick.dragging}
        listOverlay={selection.current && <RangeSelectButton list={list} anchorId={selection.anchorId} busy={selection.busy} onSelect={(id) => void selection.range(by_id.get(id)!)} />}
        composer={<div style={{ height: 60 }} />}
      />
    </div>
  );
}

const root = document.getElementById("root")!;
// The benchmark adds up React's work per frame: from the render's start to the commit's layout
// effects, where the profiler reports (its own duration covers the render phase alone).
const on_render = (_id: string, _phase: string, _actual: number, _base: number, start: number) => {
  const w = window as unknown as { __qsRenderMs?: number };
  if (w.__qsRenderMs !== undefined) w.__qsRenderMs += performance.now() - start;
};
createRoot(root).render(
  <Profiler id="quick-select" onRender={on_render}>
    <Page />
  </Profiler>,
);
