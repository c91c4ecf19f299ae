import { describe, expect, it } from "vitest";
import { DraftStore, EMPTY_DRAFT, update_drafts_key, UPDATE_DRAFT_MAX_AGE_MS } from "./draft-store";

function memory_storage(seed: Record<string, string> = {}) {
  const data = new Map(Object.entries(seed));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

describe("the draft store", () => {
  it("keeps texts per conversation and takes the trimmed text, leaving a new empty draft", () => {
    const store = new DraftStore("u1", null);
    store.setText("a", "  hello \n");
    store.setText("b", "other");
    expect(store.take("a")).toEqual({ text: "hello", attachments: [] });
    expect(store.get("a")).toEqual(EMPTY_DRAFT);
    expect(store.get("b").text).toBe("other");
  });

  it("raises the notice version; an info notice never replaces a shown error; a dismissal must name the current version", () => {
    const store = new DraftStore("u1", null);
    store.notice("a", "一次最多发送 20 个附件");
    const shown = store.get("a");
    store.notice("a", "已添加该文件：a.pdf", "info");
    expect(store.get("a")).toBe(shown);
    store.dismissNotice("a", shown.noticeVersion - 1);
    expect(store.get("a").notice).toBe("一次最多发送 20 个附件");
    store.dismissNotice("a", shown.noticeVersion);
    store.notice("a", "已添加该文件：a.pdf", "info");
    expect(store.get("a")).toMatchObject({ notice: "已添加该文件：a.pdf", noticeKind: "info", noticeVersion: 2 });
  });

  it.each([
    ["a record within the hour restores its texts", 0, UPDATE_DRAFT_MAX_AGE_MS - 1, { a: "draft a", b: "draft b" }],
    ["a record an hour old is ignored", 0, UPDATE_DRAFT_MAX_AGE_MS, {}],
    ["a record from the future is ignored", 10, 0, {}],
  ])("%s", (_name, at, now, expected) => {
    const storage = memory_storage({ [update_drafts_key("u1")]: JSON.stringify({ at, entries: [["a", "draft a"], ["b", "draft b"], ["c", 3], "bad"] }) });
    const store = new DraftStore("u1", storage, () => now);
    expect({ a: store.get("a").text, b: store.get("b").text }).toEqual({ a: (expected as Record<string, string>).a ?? "", b: (expected as Record<string, string>).b ?? "" });
    store.forget_update_record();
    expect(storage.data.size).toBe(0);
  });

  it("saves every draft's text for an update and tolerates an unreadable record", () => {
    const storage = memory_storage({ [update_drafts_key("u1")]: "{not json" });
    const store = new DraftStore("u1", storage, () => 5_000);
    store.setText("a", "keep me");
    store.setText("b", "");
    expect(store.update_block_reason()).toBeNull();
    store.save_for_update();
    expect(JSON.parse(storage.data.get(update_drafts_key("u1"))!)).toEqual({ at: 5_000, entries: [["a", "keep me"]] });
    const next = new DraftStore("u1", storage, () => 6_000);
    expect(next.get("a").text).toBe("keep me");
  });
});
