// Holds docs/architecture.md to the tree: every path-like reference in it (a name with a folder,
// or a file name with an extension the project uses) names a tracked file or folder. A reference
// may be written from the repository's root or from inside a folder (`view/scroll/` of
// web/messages/), so it resolves when some tracked path ends with it.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");

const EXTENSIONS = /\.(?:ts|tsx|mjs|js|cpp|hpp|c|h|css|html|json|md|txt|sh|cmake|mjs|proto|desktop|xml|S)$/;
const TOKEN = /[A-Za-z0-9_.@\-]*[A-Za-z0-9_](?:\/[A-Za-z0-9_.@\-]+)*\/?/g;
/** Words that are no paths of the tree: media types and clipboard targets, npm packages, extensions alone, "HTTPS/WebSocket". */
const NOT_A_PATH = /^(?:image|text|video|audio|application|font|multipart|x-special)\/|^\d|^[.@]|^[^/]*[A-Z][^/]*\//;
/** What the program, the build or an install writes, and a path inside an npm package. */
const WRITTEN_ELSEWHERE = new Set([
  "state.json", "release.json", "webview/", "reveal/open", "bin/quorvin", "lib/quorvin/web-extensions/", "build/bench",
  "build/release/quorvin_", "test-output/fuzz/", "test-output/step-", "src/engine/mp3-engine.js",
]);

/** The path-like references of a markdown text, each once, in order. */
export function path_references(markdown: string): string[] {
  const found = new Set<string>();
  for (const line of markdown.split("\n")) {
    // Addresses and placeholders ("<ms>-<transfer id>", "http://…") are not paths of the tree.
    const text = line.replace(/\b[a-z]+:\/\/\S+/g, " ").replace(/<[^>]*>/g, " ");
    for (const m of text.matchAll(TOKEN)) {
      const token = m[0].replace(/\.$/, "");
      const before = text[m.index! - 1];
      if (before === "/" || before === "." || before === "-" || text[m.index! + m[0].length] === "*") continue;
      const slashed = token.includes("/") && token.replace(/\/$/, "").length > 0 && /[a-z]/.test(token);
      if (!(slashed || EXTENSIONS.test(token)) || NOT_A_PATH.test(token) || WRITTEN_ELSEWHERE.has(token)) continue;
      found.add(token);
    }
  }
  return [...found];
}

/** Whether some tracked path (file or folder) is the reference or ends with it at a folder boundary. */
export function resolves(reference: string, tracked: string[]): boolean {
  const wanted = reference.replace(/\/$/, "");
  return tracked.some((p) => p === wanted || p.endsWith(`/${wanted}`));
}

function tracked_paths(): string[] {
  const files = execFileSync("git", ["-C", repo, "ls-files", "--cached", "--others", "--exclude-standard"], { encoding: "utf8", maxBuffer: 1 << 26 })
    .split("\n")
    .filter(Boolean);
  const all = new Set(files);
  for (const file of files) for (let dir = path.posix.dirname(file); dir !== "."; dir = path.posix.dirname(dir)) all.add(dir);
  return [...all];
}

describe("docs/architecture.md", () => {
  it("names only files and folders that exist", () => {
    const tracked = tracked_paths();
    const references = path_references(readFileSync(path.join(repo, "docs/architecture.md"), "utf8"));
    expect(references.length).toBeGreaterThan(100);
    expect(references.filter((reference) => !resolves(reference, tracked))).toEqual([]);
  });

  it.each([
    ["a file with its folder", "see platform/atomic_file.hpp.", ["platform/atomic_file.hpp"]],
    ["a folder, backticked", "the `files/lan/` row", ["files/lan/"]],
    ["a bare file name", "`message_menu_actions` (menu-actions.ts) is", ["menu-actions.ts"]],
    ["media types, addresses and placeholders", "image/png at https://a.example/x.ts into <dir>/y.ts", []],
    ["words that only look like paths", "HTTPS/WebSocket, @noble/hashes, `.fake.ts`, the updater's state.json", []],
  ])("reads %s", (_, text, expected) => {
    expect(path_references(text)).toEqual(expected);
  });

  it("resolves a reference from the root or from inside a folder, never a part of a name", () => {
    const tracked = ["web/messages/view/scroll", "web/messages/view/scroll/anchor.ts", "platform/json.hpp"];
    expect([resolves("web/messages/view/scroll/", tracked), resolves("view/scroll/anchor.ts", tracked), resolves("json.hpp", tracked)]).toEqual([true, true, true]);
    expect([resolves("croll/anchor.ts", tracked), resolves("menu-actions.ts", tracked)]).toEqual([false, false]);
  });
});
