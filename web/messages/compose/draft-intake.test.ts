import { describe, expect, it, vi } from "vitest";
import { COMPOSER_MAX_LENGTH, insert_text, is_media_mime, mention_candidates, mention_key, mention_placement, pick_mention, type MentionMember, type SendKeyEvent } from "./composer-rules";
import { add_draft_attachments, CLIPBOARD_FAILED, run_shell_paste, type IntakeFile, type PasteRun } from "./draft-intake";

const file = (name: string, type: string, over: Partial<IntakeFile> = {}): IntakeFile => ({
  name,
  type,
  size: 1,
  slice: () => ({ arrayBuffer: async () => new ArrayBuffer(1) }),
  release: vi.fn(),
  ...over,
});

describe("add_draft_attachments", () => {
  it.each([
    ["all files without imagesOnly", false, ["a.pdf", "b.png"], ["a.pdf", "b.png"], null],
    ["media only in an image-only group", true, ["a.pdf", "b.png", "c.mp3", "d.mp4"], ["b.png", "c.mp3", "d.mp4"], "本群仅允许普通成员分享图片、音频和视频，1 个非媒体文件未添加"],
    ["a refused file is added to show its error", true, ["bad.pdf!", "x.zip"], ["bad.pdf!"], "本群仅允许普通成员分享图片、音频和视频，1 个非媒体文件未添加"],
    ["nothing added, two counted", true, ["a.pdf", "b.txt"], [], "本群仅允许普通成员分享图片、音频和视频，2 个非媒体文件未添加"],
  ])("%s", async (_name, images_only, names, added, notice) => {
    const types: Record<string, string> = { pdf: "application/pdf", png: "image/png", mp3: "audio/mpeg", mp4: "video/mp4; codecs=avc1", zip: "application/zip", txt: "text/plain" };
    const files = names.map((n) => file(n.replace("!", ""), types[n.replace("!", "").split(".")[1]!]!, n.endsWith("!") ? { error: "文件不可读" } : {}));
    const add = vi.fn();
    const notices: string[] = [];
    await add_draft_attachments({ add, notice: (_c, text) => notices.push(text) }, "c1", files, images_only);
    const got = add.mock.calls.flatMap((call) => (call[1] as IntakeFile[]).map((f) => f.name));
    expect(got).toEqual(added.map((n) => n.replace("!", "")));
    expect(notices).toEqual(notice ? [notice] : []);
    for (const f of files) expect(f.release).toHaveBeenCalledTimes(got.includes(f.name) || !images_only ? 0 : 1);
  });

  it("does nothing while the store takes no files", async () => {
    const notice = vi.fn();
    await add_draft_attachments({ notice }, "c1", [file("a.pdf", "application/pdf")], true);
    expect(notice).not.toHaveBeenCalled();
  });

  it.each([
    ["image/png", true],
    ["video/mp4; codecs=avc1", true],
    ["audio/", false],
    ["image/ png", false],
    ["application/pdf", false],
    ["", false],
    ["imagex/png", false],
    ["IMAGE/PNG", true],
    ["image/png; charset=x", true],
    ["image/*", false],
    [" VIDEO/MP4 ", true],
    ["image/", false],
    ["audio/ogg;codecs=opus", true],
    ["image/svg+xml", true],
    ["image/x-icon%v2", true],
    ["image/png x", false],
  ])("is_media_mime(%j)", (mime, expected) => expect(is_media_mime(mime)).toBe(expected));
});

describe("shell paste order", () => {
  type Clip = { files?: IntakeFile[] | Error; image?: IntakeFile | Error; text?: string | Error };
  function run(clip: Clip, event: PasteRun["event"], with_add = true) {
    const log: string[] = [];
    const answer = <T,>(value: T | Error | undefined, empty: T) => () => (value instanceof Error ? Promise.reject(value) : Promise.resolve(value ?? empty));
    const paste: PasteRun = {
      event,
      clipboard: { files: answer(clip.files, []), image: answer<IntakeFile | null>(clip.image, null), text: answer(clip.text, "") },
      ...(with_add ? { add: (files: readonly IntakeFile[]) => void log.push(`add ${files.map((f) => f.name).join(",")}`) } : {}),
      insert: (text) => void log.push(`insert ${text}`),
      notice: (text) => void log.push(`notice ${text}`),
    };
    return run_shell_paste(paste).then(() => log);
  }
  const png = file("截图.png", "image/png");

  it.each<[string, Clip, PasteRun["event"], boolean, string[]]>([
    ["clipboard files first", { files: [file("a.pdf", "application/pdf")], image: png, text: "t" }, { files: [file("e.png", "image/png")], text: "x" }, true, ["add a.pdf"]],
    ["then the event's files", { image: png }, { files: [file("e.png", "image/png")], text: "" }, true, ["add e.png"]],
    ["then the image as 截图.png", { image: png, text: "t" }, null, true, ["add 截图.png"]],
    ["then the event's text", { text: "clip" }, { files: [], text: "event" }, true, ["insert event"]],
    ["then the shell's text", { text: "clip" }, null, true, ["insert clip"]],
    ["no file steps without add", { files: [file("a.pdf", "application/pdf")], image: png, text: "clip" }, null, false, ["insert clip"]],
    ["a failure adds the event's files", { files: new Error("无法读取剪贴板文件列表") }, { files: [file("e.png", "image/png")], text: "x" }, true, ["add e.png"]],
    ["or inserts its text", { image: new Error("剪贴板图片转换失败，请重试") }, { files: [], text: "x" }, true, ["insert x"]],
    ["or shows the shell's text", { text: new Error("无法读取剪贴板文本，请重试") }, null, true, ["notice 无法读取剪贴板文本，请重试"]],
    ["or the fallback", { text: new Error("boom") }, null, false, [`notice ${CLIPBOARD_FAILED}`]],
  ])("%s", async (_name, clip, event, with_add, expected) => {
    expect(await run(clip, event, with_add)).toEqual(expected);
  });
});

describe("insert_text", () => {
  it("cuts a 20,000-character paste to the limit and keeps an emoji at the cut whole", () => {
    const paste = "a".repeat(COMPOSER_MAX_LENGTH - 1) + "😀".repeat(2000);
    const { text, caret } = insert_text("", 0, 0, paste);
    expect(text).toHaveLength(COMPOSER_MAX_LENGTH - 1);
    expect(caret).toBe(text.length);
    expect(insert_text("", 0, 0, "b".repeat(20_000)).text).toHaveLength(COMPOSER_MAX_LENGTH);
    expect(insert_text("hello world", 6, 11, "你")).toEqual({ text: "hello 你", caret: 7 });
  });
});

describe("mention picker", () => {
  const roster: MentionMember[] = [
    { id: "me", displayName: "自己", accountNumber: "1000" },
    { id: "a", displayName: "Alice", accountNumber: "10086", username: "alice_w" },
    { id: "b", displayName: "王小明", username: "wxm" },
    { id: "c", displayName: "Bob" },
  ];
  it.each([
    ["", ["a", "b", "c"]],
    ["ali", ["a"]],
    ["ALI", ["a"]],
    ["100", ["a"]],
    ["小明", ["b"]],
    ["WXM", ["b"]],
    ["10", ["a"]],
    ["zzz", []],
  ])("query %j", (query, ids) => {
    expect(mention_candidates(roster, query, "me").map((m) => m.id)).toEqual(ids);
  });

  it("matches no number a roster entry does not carry", () => {
    // The group hides plain members' numbers: the stand-in omits them, so "1" finds only shown ones.
    expect(mention_candidates(roster, "1", "me").map((m) => m.id)).toEqual(["a"]);
  });

  it("picks with a trailing space and refuses past the limit", () => {
    expect(pick_mention("hi @al there", { start: 3, end: 6, query: "al" }, "Alice")).toEqual({ text: "hi @Alice  there", caret: 10 });
    expect(pick_mention("x".repeat(COMPOSER_MAX_LENGTH - 3) + "@a", { start: COMPOSER_MAX_LENGTH - 3, end: COMPOSER_MAX_LENGTH - 1, query: "a" }, "Alice")).toBeNull();
  });

  const key = (k: string, over: Partial<SendKeyEvent> = {}): SendKeyEvent => ({ key: k, shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, ...over });
  it.each([
    [key("ArrowDown"), true, "next"],
    [key("ArrowUp"), true, "previous"],
    [key("Enter"), true, "pick"],
    [key("Enter", { shiftKey: true }), true, null],
    [key("Enter", { ctrlKey: true }), true, null],
    [key("Tab"), true, "pick"],
    [key("Tab", { shiftKey: true }), true, null],
    [key("Escape"), false, "close"],
    [key("Enter"), false, null],
    [key("Enter", { isComposing: true }), true, null],
  ])("key %o with candidates %s", (event, has, expected) => {
    expect(mention_key(event, has)).toBe(expected);
  });

  it.each([
    ["room above", { top: 500, bottom: 548 }, { top: 0, bottom: 600 }, { below: false, maxHeight: 420 }],
    ["some room above", { top: 200, bottom: 248 }, { top: 0, bottom: 600 }, { below: false, maxHeight: 184 }],
    ["111 px above, room below", { top: 127, bottom: 175 }, { top: 0, bottom: 600 }, { below: true, maxHeight: 409 }],
    ["112 px above", { top: 128, bottom: 176 }, { top: 0, bottom: 600 }, { below: false, maxHeight: 112 }],
    ["little room either side", { top: 50, bottom: 98 }, { top: 0, bottom: 200 }, { below: false, maxHeight: 34 }],
  ])("placement: %s", (_name, field, panel, expected) => {
    expect(mention_placement(field, panel)).toEqual(expected);
  });
});

it("shows its user texts as written", () => {
  expect(CLIPBOARD_FAILED).toBe("无法读取剪贴板，请重试");
});
