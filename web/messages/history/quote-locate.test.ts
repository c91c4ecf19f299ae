import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../service/client/api-error";
import { search_hit_failure, TARGET_UNAVAILABLE } from "./conversation-pages";
import { LOCATE_DELETED_LOCALLY, LOCATE_FAILED, LOCATE_RECALLED, locate_quote, MessageHighlight, open_search_hit, SEARCH_HIT_HIGHLIGHT_MS, type LocateSteps } from "./quote-locate";

afterEach(() => vi.useRealTimers());

interface Case {
  deleted?: boolean;
  recalled?: boolean;
  locate?: () => Promise<boolean>;
  /** The conversation open once the locate settles. */
  openAfter?: string;
}

/** Runs one jump in c1 to m7 and records every step taken, in order. */
async function jump(c: Case) {
  const steps: string[] = [];
  const frames: (() => void)[] = [];
  let open = "c1";
  const deps: LocateSteps = {
    clearSearchHighlight: () => void steps.push("clear search"),
    deletedLocally: () => !!c.deleted,
    focusMessage: (id, seq) => void steps.push(`focus ${id}@${seq}`),
    locate: async (conversation, id) => {
      steps.push(`locate ${conversation}/${id}`);
      try {
        return await (c.locate ?? (async () => true))();
      } finally {
        open = c.openAfter ?? open;
      }
    },
    selected: () => open,
    nextFrame: (run) => void frames.push(run),
    highlight: (id) => void steps.push(`highlight ${id}`),
    notice: (conversation, text) => void steps.push(`notice ${conversation}: ${text}`),
  };
  const result = await locate_quote("c1", { messageId: "m7", seq: "7", recalled: c.recalled }, deps);
  steps.push("-- frame");
  for (const run of frames.splice(0)) run();
  return { result, steps };
}

describe("locating a quoted message", () => {
  it.each<[string, Case, boolean, string[]]>([
    ["found: focus, locate, then focus again and highlight in the next frame", {}, true, ["clear search", "focus m7@7", "locate c1/m7", "-- frame", "focus m7@7", "highlight m7"]],
    ["a local deletion record wins over recalled", { deleted: true, recalled: true }, false, ["clear search", `notice c1: ${LOCATE_DELETED_LOCALLY}`, "-- frame"]],
    ["recalled", { recalled: true }, false, ["clear search", `notice c1: ${LOCATE_RECALLED}`, "-- frame"]],
    ["the loader fails", { locate: () => Promise.reject(new Error("原消息已撤回或不可用")) }, false, ["clear search", "focus m7@7", "locate c1/m7", `notice c1: ${LOCATE_FAILED}`, "-- frame"]],
    ["the loader answers not found", { locate: async () => false }, false, ["clear search", "focus m7@7", "locate c1/m7", `notice c1: ${LOCATE_FAILED}`, "-- frame"]],
    ["another conversation opened meanwhile: no second focus, no highlight", { openAfter: "c2" }, true, ["clear search", "focus m7@7", "locate c1/m7", "-- frame"]],
  ])("%s", async (_name, c, result, steps) => {
    await expect(jump(c)).resolves.toEqual({ result, steps });
  });

  it("keeps the highlight 2600 ms; a new one replaces it and starts the time again", () => {
    vi.useFakeTimers();
    const seen: (string | null)[] = [];
    const highlight = new MessageHighlight({ setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) }, (id) => void seen.push(id));
    highlight.show("a");
    vi.advanceTimersByTime(2000);
    highlight.show("b");
    vi.advanceTimersByTime(2599);
    expect([highlight.id, seen]).toEqual(["b", ["a", "b"]]);
    vi.advanceTimersByTime(1);
    expect([highlight.id, seen]).toEqual([null, ["a", "b", null]]);
  });
});

describe("opening a search hit", () => {
  // The page windows' answer: located (null), or the failure's text as search_hit_failure gives it.
  it.each<[string, string | null, string | null, string[]]>([
    ["located: centred on its match and highlighted for 3 s in the next frame", null, "c1", ["open c1/m7", "-- frame", "focus m7@7", `highlight m7 ${SEARCH_HIT_HIGHLIGHT_MS}`]],
    ["the service no longer has it: its text shown", search_hit_failure(new ApiError(404, "message_not_found")).text, "c1", ["open c1/m7", "notice c1: 这条消息已不可查看，已从搜索结果移除", "-- frame"]],
    ["recalled or gone meanwhile", search_hit_failure(new Error(TARGET_UNAVAILABLE)).text, "c1", ["open c1/m7", "notice c1: 消息已不可用", "-- frame"]],
    ["the load failed", search_hit_failure(new TypeError("Load failed")).text, "c1", ["open c1/m7", "notice c1: 无法定位这条消息，请重新搜索或稍后重试", "-- frame"]],
    ["another conversation opened meanwhile: no focus, no highlight", null, "c2", ["open c1/m7", "-- frame"]],
  ])("%s", async (_name, failure, open_after, expected) => {
    const steps: string[] = [];
    const frames: (() => void)[] = [];
    let open = "c0";
    const result = await open_search_hit(
      { conversationId: "c1", messageId: "m7", seq: "7" },
      {
        open: async (hit) => {
          steps.push(`open ${hit.conversationId}/${hit.messageId}`);
          open = open_after ?? "c1";
          return failure;
        },
        selected: () => open,
        nextFrame: (run) => void frames.push(run),
        focusMessage: (id, seq) => void steps.push(`focus ${id}@${seq}`),
        highlight: (id, ms) => void steps.push(`highlight ${id} ${ms}`),
        notice: (conversation, text) => void steps.push(`notice ${conversation}: ${text}`),
      },
    );
    steps.push("-- frame");
    for (const run of frames.splice(0)) run();
    expect(steps).toEqual(expected);
    expect(result).toBe(failure);
  });
});

it("shows its user texts as written", () => {
  expect(LOCATE_FAILED).toBe("无法定位原消息：消息可能已撤回或不可访问，请稍后重试");
  expect(LOCATE_RECALLED).toBe("原消息已撤回，无法定位");
});
