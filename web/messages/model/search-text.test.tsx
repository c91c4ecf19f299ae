import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { CHAT_RECORD_MARKER } from "./chat-record";
import { HighlightedText } from "../view/HighlightedText";
import { INVITE_CARD_PREFIX } from "./invite-card";
import { find_matches, match_snippet, message_search_hit, normalise_search, search_query_too_long } from "./search-text";
import { attachment, message } from "./test-records";

const record = (entries: unknown[]) => CHAT_RECORD_MARKER + JSON.stringify(entries);

describe("normalise_search", () => {
  it("equals NFKC in lower case, also where only parts of the text are normalised", () => {
    const samples = ["普通的中文，带全角标点！", "Cafe\u0301 ＡＢＣ", "一\uFE00二", "等等…", "\uFB01ne", "\u1100\u1161\u11A8", "가\u11A8", "⼀⼆", "x\u0338<\u0338", "👨‍👩‍👧 家", "İstanbul ΣΑΣ", "㍿ ㈱"];
    for (const text of samples) expect(normalise_search(text), text).toBe(text.normalize("NFKC").toLowerCase());
    // Random mixes of ASCII, ideographs, marks, full-width and compatibility characters.
    const pool = ["a", "Z", "e", " ", "中", "文", "\u0301", "\u0338", "，", "Ａ", "\uFB01", "\u3000", "\u1161", "가", "\u11A8", "😀", "\u200D", "…", "①"];
    let seed = 7;
    for (let n = 0; n < 500; n++) {
      let text = "";
      for (let i = 0; i < 8; i++) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        text += pool[seed % pool.length];
      }
      expect(normalise_search(text), JSON.stringify(text)).toBe(text.normalize("NFKC").toLowerCase());
    }
  });
});

describe("find_matches", () => {
  it.each([
    ["Hello hello", "hello", false, [[0, 5], [6, 11]]],
    ["Hello hello", "hello", true, [[0, 5]]],
    ["aaaa", "aa", false, [[0, 4]]],
    // The ligature is found by "fi" and the range covers the ligature itself.
    ["a\uFB01ne day", "fi", false, [[1, 2]]],
    ["a\uFB01ne day", "ine", false, [[1, 4]]],
    ["a\uFB01ne day", "ne", false, [[2, 4]]],
    // Full-width letters and a decomposed accent map back to whole clusters.
    ["ＡＢＣ def", "bc", false, [[1, 3]]],
    ["cafe\u0301 ok", "café", false, [[0, 5]]],
    ["😀 smile", "smile", false, [[3, 8]]],
    ["nothing", "x", false, []],
  ])("%j / %j (first only: %s)", (text, query, first, ranges) => {
    expect(find_matches(text, normalise_search(query), first).map((r) => [r.start, r.end])).toEqual(ranges);
  });
});

describe("match_snippet", () => {
  const long = "一二三四五六七八九十".repeat(3) + "目标" + "尾".repeat(120);
  it.each([
    ["short text with 目标", "短", null],
    ["前面目标后面", "目标", "前面目标后面"],
    [long, "目标", `…${long.slice(24, 120)}…`],
    [`${"x".repeat(11)}目标`, "目标", `${"x".repeat(11)}目标`],
  ])("%#", (text, query, snippet) => {
    expect(match_snippet(text, normalise_search(query))).toBe(snippet);
  });

  it("never splits a surrogate pair at either cut", () => {
    const text = "😀".repeat(10) + "目标" + "😀".repeat(60);
    const snippet = match_snippet(text, "目标")!;
    expect(snippet.startsWith("…")).toBe(true);
    expect(snippet.endsWith("…")).toBe(true);
    expect(snippet.slice(1, -1)).toMatch(/^(?:😀)+目标(?:😀)+$/u);
  });

  it("limits queries to 128 characters", () => {
    expect(search_query_too_long("字".repeat(128))).toBe(false);
    expect(search_query_too_long("字".repeat(129))).toBe(true);
    expect(search_query_too_long("😀".repeat(65))).toBe(true);
  });
});

describe("message_search_hit", () => {
  const q = (text: string) => normalise_search(text);
  it("searches the text, then a record's entries, then the file names; never a recalled message", () => {
    const plain = message({ id: "m1", seq: "4", text: "明天见面", files: [attachment({ filename: "见面.pdf" })] });
    expect(message_search_hit(plain, q("见面"))).toEqual({ id: "m1", conversationId: "c1", seq: "4", acceptedAt: plain.acceptedAt, preview: "明天见面", field: "text" });
    expect(message_search_hit(plain, q("PDF"))).toMatchObject({ preview: "见面.pdf", field: "filename" });
    expect(message_search_hit({ ...plain, recalledAt: "2026-01-02T00:00:00Z", text: null, files: [] }, q("见面"))).toBeNull();

    const forwarded = message({ text: record([["张三", "2026-01-01T00:00:00.000Z", "周五聚餐"], ["李四", "2026-01-01T00:01:00.000Z", "好的", null, [["文件", "菜单.pdf"]]]]) });
    expect(message_search_hit(forwarded, q("聊天记录"))?.preview).toBe("[聊天记录] 共 2 条消息");
    expect(message_search_hit(forwarded, q("聚餐"))?.preview).toBe("张三：周五聚餐");
    expect(message_search_hit(forwarded, q("菜单"))?.preview).toBe("李四：好的\n[文件：菜单.pdf]");
    // The record's JSON is never searched as text.
    expect(message_search_hit(forwarded, q("quorvin-record"))).toBeNull();

    const card = message({ text: `${INVITE_CARD_PREFIX}{"token":"abcdefghijkl","name":"羽毛球群"}` });
    expect(message_search_hit(card, q("羽毛球"))?.preview).toBe("[群聊邀请] 羽毛球群");
    expect(message_search_hit(card, q("token"))).toBeNull();
  });
});

describe("HighlightedText", () => {
  it("marks the ranges as text, never as markup", () => {
    expect(renderToStaticMarkup(<HighlightedText text={'<b>x</b> a\uFB01x'} query=" FI " />)).toBe(
      '&lt;b&gt;x&lt;/b&gt; a<mark class="chat-search-match">\uFB01</mark>x',
    );
    expect(renderToStaticMarkup(<HighlightedText text="<i>plain</i>" query="" />)).toBe("&lt;i&gt;plain&lt;/i&gt;");
  });
});
