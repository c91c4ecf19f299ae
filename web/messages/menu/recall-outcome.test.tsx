// @vitest-environment jsdom
// "撤回" from the message menu: the menu closes at once, and a refused or failed recall shows its
// text over the conversation's composer (the menu is gone by then, so nothing else could).
import { act, useSyncExternalStore } from "react";
import { describe, expect, it } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { ApiError } from "../../service/client/api-error";
import { ComposerNotice } from "../compose/ComposerNotice";
import { DraftStore } from "../compose/draft-store";
import { MessageOperations, menu_core_operations } from "../compose/message-operations";
import { RECALL_EXPIRED, RECALL_FAILED, RECALL_NOT_FOUND } from "../compose/send-rules";
import { inert_operation_deps } from "../compose/test-operations";
import { direct, message } from "../model/test-records";
import type { MessageRecord } from "../model/records";
import { message_menu_actions } from "./actions";
import { ExpiryFetchContext } from "./ExpiryCountdown";
import { MessageMenu } from "./MessageMenu";

const view = use_test_root();
const NOW = Date.parse("2026-03-01T08:00:00.000Z");

function Notice({ drafts }: { drafts: DraftStore }) {
  const draft = useSyncExternalStore(
    (listener) => drafts.subscribe(listener),
    () => drafts.get("c1"),
  );
  return <ComposerNotice notice={draft.notice} kind={draft.noticeKind} version={draft.noticeVersion} onDismiss={() => {}} />;
}

describe("a recall chosen in the message menu", () => {
  it.each([
    ["past 2 minutes by the time it is chosen (refused here, no request)", NOW - 110_000, null, RECALL_EXPIRED, 0],
    ["too old for the service", NOW - 30_000, new ApiError(400, "recall_window_expired"), RECALL_EXPIRED, 1],
    ["gone or not the user's", NOW - 30_000, new ApiError(404, "message_not_found"), RECALL_NOT_FOUND, 1],
    ["no network (WebKit's fetch failure)", NOW - 30_000, new TypeError("Load failed"), RECALL_FAILED, 1],
  ])("%s: the menu closes and the composer shows the reason", async (_name, sent_at, failure, text, requests) => {
    const drafts = new DraftStore("u1", null);
    const known = new Map<string, MessageRecord[]>();
    let calls = 0;
    const ops = new MessageOperations(
      inert_operation_deps(known, drafts, {
        // The entry is chosen 11 s after the menu opened.
        serviceNow: () => NOW + 11_000,
        request: async () => {
          calls += 1;
          throw failure;
        },
      }),
    );
    const own = message({ senderUserId: "u1", senderDeviceId: "d1", acceptedAt: new Date(sent_at).toISOString() });
    const context = { conversation: direct("c1"), conversationTitle: "对方", ownUserId: "u1", ownRole: null, online: true, textSubmitting: false, now: NOW };
    const actions = message_menu_actions({ kind: "text", message: own }, context, { core: menu_core_operations(ops, () => "我") });
    let open = true;
    const render = () =>
      view.root.render(
        <ExpiryFetchContext.Provider value={() => new Promise(() => {})}>
          {open && <MessageMenu x={10} y={10} actions={actions} onClose={() => ((open = false), render())} />}
          <Notice drafts={drafts} />
        </ExpiryFetchContext.Provider>,
      );
    act(render);
    const recall = [...document.querySelectorAll<HTMLButtonElement>("[role=menuitem]")].find((b) => b.textContent === "撤回");
    expect(recall).toBeDefined();
    await act(async () => recall!.click());
    expect(document.querySelector("[role=menu]")).toBeNull();
    expect(view.host.querySelector(".composer-notice")?.textContent).toContain(text);
    expect(calls).toBe(requests);
  });
});
