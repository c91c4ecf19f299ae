// Link detection, the link opener's checks and the copy adapters' headers.
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import tlds from "tlds";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { known_tlds_source } from "../../scripts/known-tlds";
import { copy_attachment_file } from "../copy-adapters";
import { local_file_name } from "../local-names";
import { open_web_link } from "../web-links";
import { detect_links, type TextSegment } from "./detect-links";
import { KNOWN_TLDS } from "./known-tlds";

const links = (text: string) => detect_links(text).filter((s) => s.href !== undefined);

describe("detect_links", () => {
  // text → the links found (text and target); every row also rejoins into its text.
  const rows: [string, [string, string][]][] = [
    ["访问www.example.com，谢谢", [["www.example.com", "https://www.example.com"]]],
    ["https://example.com中文说明", [["https://example.com", "https://example.com"]]],
    ["https://example.com:8443中文", [["https://example.com:8443", "https://example.com:8443"]]],
    ["www.example.com/路径", [["www.example.com/路径", "https://www.example.com/路径"]]],
    ["(see https://en.wikipedia.org/wiki/Foo_(bar))", [["https://en.wikipedia.org/wiki/Foo_(bar)", "https://en.wikipedia.org/wiki/Foo_(bar)"]]],
    ["(https://example.com) 和 (example.org)", [["https://example.com", "https://example.com"], ["example.org", "https://example.org"]]],
    ["[见 https://example.com/a]", [["https://example.com/a", "https://example.com/a"]]],
    ["a@example.com", []],
    ["team.dev@example.com", []],
    ["notes.txt", []],
    ["report.pdf", []],
    ["archive.zip", []],
    ["clip.mov", []],
    ["www.archive.zip", [["www.archive.zip", "https://www.archive.zip"]]],
    ["https://archive.zip", [["https://archive.zip", "https://archive.zip"]]],
    ["192.168.1.20", [["192.168.1.20", "https://192.168.1.20"]]],
    ["192.168.1.20:8080/x", [["192.168.1.20:8080/x", "https://192.168.1.20:8080/x"]]],
    ["192.168.01.20", []],
    ["1.2.3.4.5", []],
    ["localhost:8080", []],
    ["http://localhost:8080", [["http://localhost:8080", "http://localhost:8080"]]],
    ["访问example.com了解", [["example.com", "https://example.com"]]],
    ["网址：https://example.com", [["https://example.com", "https://example.com"]]],
    ["网址:https://example.com", []],
    ["abchttps://example.com", []],
    ["点击:www.example.com", []],
    ["9https://example.com", []],
    ["see/https://example.com", []],
    ["a_https://example.com", []],
    ["https://a.com/https://b.org", [["https://a.com/https://b.org", "https://a.com/https://b.org"]]],
    ["a:example.com", []],
    ["https://例子.中国", [["https://例子.中国", "https://例子.中国"]]],
    ["xn--fsqu00a.xn--fiqs8s", [["xn--fsqu00a.xn--fiqs8s", "https://xn--fsqu00a.xn--fiqs8s"]]],
    ["例子.中国", []],
    ["http://[::1]:8080/x", [["http://[::1]:8080/x", "http://[::1]:8080/x"]]],
    ["https://user:pw@example.com", []],
    ["https://example.com@evil.com", []],
    ["去 example.com.", [["example.com", "https://example.com"]]],
    ["去 example.com,", [["example.com", "https://example.com"]]],
    ["去 example.com!", [["example.com", "https://example.com"]]],
    ["去 example.com?", [["example.com", "https://example.com"]]],
    ["去 example.com;", [["example.com", "https://example.com"]]],
    ["去 example.com:", [["example.com", "https://example.com"]]],
    ["https://example.com/a?b=1.,!?;:", [["https://example.com/a?b=1", "https://example.com/a?b=1"]]],
    ["HTTPS://EXAMPLE.COM/X", [["HTTPS://EXAMPLE.COM/X", "HTTPS://EXAMPLE.COM/X"]]],
    ["example.unknowntld", []],
    ["foo_bar.com", []],
    ["https://a.com 和 https://b.org", [["https://a.com", "https://a.com"], ["https://b.org", "https://b.org"]]],
    ["<https://example.com>", [["https://example.com", "https://example.com"]]],
  ];

  it.each(rows)("%s", (text, expected) => {
    const segments = detect_links(text);
    expect(segments.map((s) => s.text).join("")).toBe(text);
    expect(links(text).map((s) => [s.text, s.href])).toEqual(expected);
    // Plain segments never sit side by side.
    segments.forEach((s, i) => {
      if (i > 0 && s.href === undefined) expect(segments[i - 1]!.href).toBeDefined();
    });
  });

  it("reads an internationalised host through the parser", () => {
    expect(new URL(links("https://例子.中国")[0]!.href!).hostname).toBe("xn--fsqu00a.xn--fiqs8s");
  });

  it("keeps the text around a link as plain segments", () => {
    expect(detect_links("看 https://example.com/a 吧")).toEqual<TextSegment[]>([
      { text: "看 " },
      { text: "https://example.com/a", href: "https://example.com/a" },
      { text: " 吧" },
    ]);
    expect(detect_links("")).toEqual([]);
  });

  it("rejoins random strings of hard characters exactly and never throws", () => {
    const alphabet = [..."aZ09.-_@:/?#()[]{}<>\"' ，。：（）中文例子wwhttps.comzipxn--\u0085\u0000\t\n"]
      .concat(["www.", "http://", "https://", ".com", ".中国", "192.", "[::1]", ":80", "\ud800", "\udc00", "😀", "localhost"]);
    let seed = 0x5eed;
    const random = () => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed / 0x80000000;
    };
    for (let n = 0; n < 4000; n += 1) {
      const length = 1 + Math.floor(random() * 24);
      let text = "";
      for (let i = 0; i < length; i += 1) text += alphabet[Math.floor(random() * alphabet.length)];
      const segments = detect_links(text);
      expect(segments.map((s) => s.text).join(""), JSON.stringify(text)).toBe(text);
      for (const s of segments) if (s.href !== undefined) expect(() => new URL(s.href!)).not.toThrow();
    }
  });
});

describe("KNOWN_TLDS", () => {
  it("is the committed output of the generator over the pinned list", () => {
    const committed = readFileSync(new URL("./known-tlds.ts", import.meta.url), "utf8");
    expect(committed).toBe(known_tlds_source(tlds));
  });

  it("holds every entry of the list in ASCII form", () => {
    expect(KNOWN_TLDS.size).toBe(1438);
    expect([...KNOWN_TLDS].filter((t) => t.startsWith("xn--"))).toHaveLength(151);
    expect(KNOWN_TLDS.has("xn--fiqs8s")).toBe(true);
    expect([...KNOWN_TLDS].every((t) => /^[a-z0-9-]+$/.test(t))).toBe(true);
  });
});

describe("open_web_link", () => {
  const refusals: [string, string][] = [
    ["https://example.com/\u0007", "网页链接包含无效控制字符"],
    ["https://example.com/\u0085", "网页链接包含无效控制字符"],
    ["https://exa\u007fmple.com", "网页链接包含无效控制字符"],
    ["javascript:alert(1)", "仅支持打开 HTTP/HTTPS 网页链接"],
    ["file:///etc/passwd", "仅支持打开 HTTP/HTTPS 网页链接"],
    ["file://host/share", "仅支持打开 HTTP/HTTPS 网页链接"],
    // A parsed form with an empty host name.
    ["quorvin://", "仅支持打开 HTTP/HTTPS 网页链接"],
  ];

  it.each(refusals)("%j → %s", async (url, text) => {
    const opened: string[] = [];
    await expect(open_web_link(url, async (u) => opened.push(u))).rejects.toThrow(text);
    expect(opened).toEqual([]);
  });

  it("passes the parser's error on", async () => {
    const opened: string[] = [];
    await expect(open_web_link("not a url", async (u) => opened.push(u))).rejects.toThrow(TypeError);
    expect(opened).toEqual([]);
  });

  it.each([
    ["HTTPS://Example.COM", "https://example.com/"],
    ["https://例子.中国/路径", "https://xn--fsqu00a.xn--fiqs8s/%E8%B7%AF%E5%BE%84"],
    ["http://example.com:80/a/../b", "http://example.com/b"],
  ])("hands %s to the opener as %s", async (url, normalised) => {
    const opened: string[] = [];
    await open_web_link(url, async (u) => opened.push(u));
    expect(opened).toEqual([normalised]);
  });
});

describe("copy_attachment_file", () => {
  const table = JSON.parse(readFileSync(new URL("../../../tests/contract/filename-headers.json", import.meta.url), "utf8")) as {
    cases: { name: string; local: string; header: string }[];
  };
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.uninstall();
    shell = null;
  });

  it.each(table.cases.map((c) => [c.name, c] as const))("%s", async (_name, c) => {
    expect(local_file_name(c.name)).toBe(c.local);
    const sent: { header: string | null; bytes: number[] }[] = [];
    shell = install_fake_shell({ handled_only: true }).handle("copy_file_to_clipboard", ({ bytes, headers }) => {
      sent.push({ header: headers.get("x-quorvin-filename"), bytes: [...(bytes ?? [])] });
      return null;
    });
    await copy_attachment_file({ filename: c.name }, async () => new Blob([new Uint8Array([1, 2, 3])]));
    expect(sent).toEqual([{ header: c.header, bytes: [1, 2, 3] }]);
  });

  it("passes the shell's refusal on", async () => {
    shell = install_fake_shell({ handled_only: true }).handle("copy_file_to_clipboard", () => {
      throw "文件名无效，无法复制此文件";
    });
    await expect(copy_attachment_file({ filename: "a.txt" }, async () => new Blob(["x"]))).rejects.toThrow("文件名无效，无法复制此文件");
  });
});
