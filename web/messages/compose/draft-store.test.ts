import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { attachment_previews, make_image_preview } from "../../files/intake/previews";
import type { FileSource, NativeFileSource } from "../../files/intake/sources";
import { install_handle_table, png_header, type HandleTable } from "../../files/intake/test-handles";
import { ATTACHMENTS_BLOCK_UPDATE, browser_intake_deps, DraftStore, EMPTY_DRAFT, update_drafts_key, UPDATE_DRAFT_MAX_AGE_MS, type DraftIntakeDeps, type DraftStorage } from "./draft-store";

function memory_storage(seed: Record<string, string> = {}) {
  const data = new Map(Object.entries(seed));
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

describe("the draft store", () => {
  it("keeps texts per conversation and takes the trimmed text, leaving a new empty draft", () => {
    const store = new DraftStore("u1", null);
    store.set_text("a", "  hello \n");
    store.set_text("b", "other");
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
    store.dismiss_notice("a", shown.noticeVersion - 1);
    expect(store.get("a").notice).toBe("一次最多发送 20 个附件");
    store.dismiss_notice("a", shown.noticeVersion);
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
    store.set_text("a", "keep me");
    store.set_text("b", "");
    expect(store.update_block_reason()).toBeNull();
    store.save_for_update();
    expect(JSON.parse(storage.data.get(update_drafts_key("u1"))!)).toEqual({ at: 5_000, entries: [["a", "keep me"]] });
    const next = new DraftStore("u1", storage, () => 6_000);
    expect(next.get("a").text).toBe("keep me");
  });
});

describe("the draft store's attachments", () => {
  let t: HandleTable;
  beforeEach(() => (t = install_handle_table()));
  afterEach(() => {
    t.shell.uninstall();
    vi.useRealTimers();
  });

  /** A store whose previews record a picture for every image they are given, counting URLs. */
  function store_with(storage: DraftStorage | null = null, now: () => number = Date.now) {
    const urls = { made: [] as string[], revoked: [] as string[], previews: 0 };
    const deps: DraftIntakeDeps = {
      image_preview: async (source, blob) => {
        urls.previews++;
        attachment_previews.set(source, { blob, imageWidth: 4, imageHeight: 3, imagePreview: "QUJD" });
      },
      video_preview: async () => {},
      create_url: () => {
        const url = `blob:quorvin/${urls.made.length + 1}`;
        urls.made.push(url);
        return url;
      },
      revoke_url: (url) => void urls.revoked.push(url),
      new_id: () => `id-${urls.made.length}-${Math.random()}`,
    };
    return { store: new DraftStore("u1", storage, now, deps), urls };
  }
  const names = (store: DraftStore, id = "c1") => store.get(id).attachments.map((a) => (a.source as FileSource).name);
  const bytes = (n: number, seed = 1) => Uint8Array.from({ length: n }, (_, i) => (i * seed + seed) & 255);

  it.each<[string, (t: HandleTable) => FileSource[], string[], string, number]>([
    ["same name, size and content: one attachment and the info notice", (t) => [t.source("a.bin", bytes(1000)), t.source("a.bin", bytes(1000))], ["a.bin"], "已添加该文件：a.bin", 2],
    ["same name and size, other content: both added", (t) => [t.source("a.bin", bytes(1000, 1)), t.source("a.bin", bytes(1000, 3))], ["a.bin", "a.bin"], "", 2],
    ["other size: both added without a read", (t) => [t.source("a.bin", bytes(1000)), t.source("a.bin", bytes(1001))], ["a.bin", "a.bin"], "", 0],
    ["a folder record is refused with the shell's text", (t) => [t.source("照片", new Uint8Array(), { handle: "", error: "暂不支持发送文件夹，请先压缩为文件" })], [], "暂不支持发送文件夹，请先压缩为文件", 0],
    ["size 0", (t) => [t.source("empty.txt", new Uint8Array())], [], "请选择非空文件", 0],
    ["size 1,073,741,825", (t) => [t.source("huge.bin", new Uint8Array(), { size: 1_073_741_825 })], [], "单个文件不能超过 1GB（1024MiB），请选择较小的文件", 0],
  ])("%s", async (_name, make, kept, notice, reads) => {
    const { store } = store_with();
    const sources = make(t);
    await store.add("c1", sources);
    expect(names(store)).toEqual(kept);
    expect(store.get("c1")).toMatchObject({ notice, checking: 0 });
    expect(t.reads).toHaveLength(reads);
    // Every source not kept was released.
    const kept_handles = store.get("c1").attachments.map((a) => (a.source as NativeFileSource).handle);
    await vi.waitFor(() => expect(t.released.sort()).toEqual(sources.map((s) => (s as NativeFileSource).handle).filter((h) => h !== "" && !kept_handles.includes(h)).sort()));
  });

  it("runs the calls of one conversation in call order, checking going n → 0", async () => {
    const { store } = store_with();
    const slow = t.source("a.bin", bytes(100));
    const other = t.source("a.bin", bytes(100, 5));
    const counts: number[] = [];
    store.subscribe(() => {
      const n = store.get("c1").checking;
      if (counts.at(-1) !== n) counts.push(n);
    });
    const release = t.hold(other.handle);
    const first = store.add("c1", [slow]);
    await first;
    const second = store.add("c1", [other]);
    const third = store.add("c1", [t.source("b.txt", bytes(10)), t.source("c.txt", bytes(10))]);
    await new Promise((r) => setTimeout(r, 20));
    // The second waits on its read; the third waits for the second.
    expect(names(store)).toEqual(["a.bin"]);
    expect(store.get("c1").checking).toBe(3);
    release();
    await Promise.all([second, third]);
    expect(names(store)).toEqual(["a.bin", "a.bin", "b.txt", "c.txt"]);
    expect(counts).toEqual([1, 0, 1, 3, 2, 1, 0]);
  });

  it("checks again against the current list when a compared attachment is removed during the check", async () => {
    const { store } = store_with();
    await store.add("c1", [t.source("a.bin", bytes(100))]);
    const again = t.source("a.bin", bytes(100));
    const release = t.hold(again.handle);
    const adding = store.add("c1", [again]);
    await new Promise((r) => setTimeout(r, 20));
    store.remove("c1", store.get("c1").attachments[0]!.id);
    release();
    await adding;
    expect(names(store)).toEqual(["a.bin"]);
    expect(store.get("c1").attachments[0]!.source).toBe(again);
    expect(store.get("c1").notice).toBe("");
  });

  it("gives a 30 MiB image from a handle no picture, and the same image as a page file one", async () => {
    const { store, urls } = store_with();
    const big = new Uint8Array(30 * 1024 * 1024);
    await store.add("c1", [t.source("大图.png", big)]);
    expect(store.get("c1").attachments[0]!.url).toBeUndefined();
    expect([urls.previews, t.reads.length]).toEqual([0, 0]);
    await store.add("c2", [new File([big], "大图.png", { type: "image/png" })]);
    expect(store.get("c2").attachments[0]!.url).toBe("blob:quorvin/1");
    expect(urls.previews).toBe(1);
  });

  it("adds a 60,000 × 60,000 PNG without a preview and never calls the decoder", async () => {
    const decoded = vi.fn();
    const urls: string[] = [];
    const store = new DraftStore("u1", null, Date.now, {
      ...browser_intake_deps,
      image_preview: (source, blob, url) => make_image_preview(source, blob, url, { decode: decoded, encode: () => "" }),
      create_url: () => "blob:bomb",
      revoke_url: (url) => void urls.push(url),
    });
    const bomb = new File([png_header(60_000, 60_000) as Uint8Array<ArrayBuffer>], "bomb.png", { type: "image/png" });
    await store.add("c1", [bomb]);
    expect(names(store)).toEqual(["bomb.png"]);
    expect(store.get("c1").attachments[0]!.url).toBeUndefined();
    expect(attachment_previews.has(bomb)).toBe(false);
    expect(decoded).not.toHaveBeenCalled();
    expect(urls).toEqual(["blob:bomb"]);
  });

  it("takes the trimmed text and revokes the taken URLs; commit_handoff refuses a replaced draft", async () => {
    const { store, urls } = store_with();
    store.set_text("c1", "  看图 ");
    await store.add("c1", [new File([bytes(10)], "a.png", { type: "image/png" }), new File([bytes(10)], "b.pdf", { type: "application/pdf" })]);
    const before = store.get("c1");
    const taken = store.take("c1");
    expect(taken.text).toBe("看图");
    expect(taken.attachments.map((a) => (a.source as File).name)).toEqual(["a.png", "b.pdf"]);
    expect(urls.revoked).toEqual(["blob:quorvin/1"]);
    expect(store.commit_handoff("c1", before, "看图", taken.attachments)).toBe(false);

    store.set_text("c1", "  第二条");
    await store.add("c1", [new File([bytes(10)], "c.png", { type: "image/png" }), new File([bytes(20)], "d.png", { type: "image/png" })]);
    const draft = store.get("c1");
    expect(store.commit_handoff("c1", draft, "第二条", draft.attachments.slice(0, 1))).toBe(true);
    expect(store.get("c1")).toMatchObject({ text: "" });
    expect(names(store)).toEqual(["d.png"]);
    expect(urls.revoked).toEqual(["blob:quorvin/1", "blob:quorvin/2"]);
  });

  it("releases every handle and revokes every URL on unmount, and skips a check still running", async () => {
    const { store, urls } = store_with();
    const a = t.source("a.png", bytes(10));
    const b = t.source("b.mp4", bytes(20));
    await store.add("c1", [a, b, new File([bytes(10)], "c.png", { type: "image/png" })]);
    await store.add("c2", [t.source("d.pdf", bytes(30))]);
    const late = t.source("e.bin", bytes(40));
    await store.add("c3", [t.source("e.bin", bytes(40, 9))]);
    const release = t.hold(late.handle);
    const running = store.add("c3", [late]);
    await new Promise((r) => setTimeout(r, 20));
    store.dispose();
    release();
    await running;
    await vi.waitFor(() => expect(t.released.sort()).toEqual(["1", "2", "3", "4", "5"]));
    expect(urls.revoked.sort()).toEqual(urls.made.sort());
    expect(urls.made).toHaveLength(2);
    expect(store.get("c1")).toEqual(EMPTY_DRAFT);
  });

  it("blocks an update while a draft holds attachments or a check runs", async () => {
    const { store } = store_with();
    expect(store.update_block_reason()).toBeNull();
    const source = t.source("a.bin", bytes(10));
    await store.add("c1", [t.source("a.bin", bytes(10, 2))]);
    store.remove("c1", store.get("c1").attachments[0]!.id);
    expect(store.update_block_reason()).toBeNull();
    const release = t.hold(source.handle);
    const adding = store.add("c1", [source, t.source("b.bin", bytes(10))]);
    expect(store.update_block_reason()).toBe(ATTACHMENTS_BLOCK_UPDATE);
    release();
    await adding;
    expect(store.update_block_reason()).toBe(ATTACHMENTS_BLOCK_UPDATE);
    store.take("c1");
    expect(store.update_block_reason()).toBeNull();
  });

  it.each([
    ["restored at 59 minutes", 59, "草稿"],
    ["ignored at 61", 61, ""],
  ])("the update record is %s", (_name, minutes, text) => {
    const storage = memory_storage({ [update_drafts_key("u1")]: JSON.stringify({ at: 1_000, entries: [["c1", "草稿"]] }) });
    const { store } = store_with(storage, () => 1_000 + minutes * 60_000);
    expect(store.get("c1").text).toBe(text);
  });
});

it("shows its user texts as written", () => {
  expect(ATTACHMENTS_BLOCK_UPDATE).toBe("还有未发送的附件，请发送或移除后更新");
});
