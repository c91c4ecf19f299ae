// Holds the interface's layering: reads every relative import of the web sources and fails on a
// file-level import cycle, on an import from a lower layer into a higher one, on two top-level
// folders that import each other, on an import that names no file, and on a program source that
// imports the browser-test harness (testing/). The layers are the table of docs/architecture.md
// ("Layers of the interface"), read from there; the table itself must give each top-level folder one
// run of rows, each folder one row, and a row to every folder that holds program sources. Tests,
// test pages and test helpers are left aside; the folders outside the stack (gallery/, e2e/,
// scripts/, testing/) and the files at the root are checked for cycles only.
import { readdirSync, readFileSync, statSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const web_root = path.dirname(fileURLToPath(import.meta.url));
const doc_path = path.join(web_root, "../docs/architecture.md");

/** Imports still crossing upwards, each to be removed by moving what it needs below it. */
const PENDING_UPWARD = new Set<string>();

/** The layers from the table, top first; peers (one row, "·"-separated) share a rank. */
export function read_layer_table(markdown: string): string[][] {
  const section = markdown.split(/^### Layers of the interface$/m)[1];
  if (section === undefined) throw new Error("docs/architecture.md has no section \"Layers of the interface\"");
  const rows: string[][] = [];
  for (const line of section.split("\n").slice(1)) {
    if (line.startsWith("#")) break;
    const cell = /^\| ([^|]+) \|/.exec(line)?.[1];
    if (!cell || !cell.includes("`")) continue;
    rows.push([...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]!));
  }
  return rows;
}

const SOURCE = /\.(?:ts|tsx)$/;
const SKIPPED_DIRS = new Set(["node_modules", "dist", "test-pages"]);
export const is_test_file = (file: string) => /\.test\.tsx?$|\.fake\.ts$|\.d\.ts$/.test(file) || file.startsWith("e2e/");
/** A "test-" module is a test helper unless the program itself imports it (the test probe). */
const is_test_helper_name = (file: string) => /(?:^|\/)test-[^/]*\.tsx?$/.test(file);
/** Top-level folders that stand outside the stack: the browser tests' scenes, suites and harness, the scripts. */
export const OUTSIDE_STACK = ["gallery/", "e2e/", "scripts/", "testing/"];
const TESTING = "testing/";

function source_files(dir = web_root, out: string[] = []): string[] {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      if (!SKIPPED_DIRS.has(entry.name) && !entry.name.startsWith(".")) source_files(path.join(dir, entry.name), out);
    } else if (SOURCE.test(entry.name)) {
      out.push(path.relative(web_root, path.join(dir, entry.name)).split(path.sep).join("/"));
    }
  }
  return out;
}

/** Relative references: imports (type-only, dynamic and re-exports too) and `new URL(…, import.meta.url)` (workers). */
const REFERENCE = /(?:\bfrom|\bimport|\bimport\()\s*["'](\.{1,2}\/[^"'\n]+)["']|\bnew URL\(\s*["'](\.{1,2}\/[^"'\n]+)["']\s*,\s*import\.meta\.url\s*\)/g;

/** The file a reference names, as the bundler finds it: "x.js" is "x.ts" or "x.tsx"; null when it names none. */
export function resolve_reference(file: string, spec: string, exists: (file: string) => boolean): string | null {
  const base = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec.split(/[?#]/)[0]!));
  const candidates = base.endsWith(".js")
    ? [`${base.slice(0, -3)}.ts`, `${base.slice(0, -3)}.tsx`, base]
    : ["", ".ts", ".tsx", "/index.ts", "/index.tsx"].map((s) => base + s);
  return candidates.find(exists) ?? null;
}

/** Each file's relative references, as "file -> reference", that name no file. */
export function unresolved_references(files: Map<string, string>, exists: (file: string) => boolean): string[] {
  const found: string[] = [];
  for (const [file, text] of files) {
    for (const m of text.matchAll(REFERENCE)) {
      const spec = (m[1] ?? m[2])!;
      if (resolve_reference(file, spec, exists) === null) found.push(`${file} -> ${spec}`);
    }
  }
  return found.sort();
}

/** The relative references of each file, resolved to files of the project (by default to the files given). */
export function import_graph(files: Map<string, string>, exists: (file: string) => boolean = (f) => files.has(f)): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of files) {
    const targets: string[] = [];
    for (const m of text.matchAll(REFERENCE)) {
      const found = resolve_reference(file, (m[1] ?? m[2])!, exists);
      if (found !== null) targets.push(found);
    }
    graph.set(file, targets);
  }
  return graph;
}

/** Each import cycle once, as the files around it (Tarjan's strongly connected components). */
export function import_cycles(graph: Map<string, string[]>): string[][] {
  let index = 0;
  const stack: string[] = [];
  const on_stack = new Set<string>();
  const indices = new Map<string, number>();
  const low = new Map<string, number>();
  const cycles: string[][] = [];
  const visit = (v: string) => {
    indices.set(v, index);
    low.set(v, index++);
    stack.push(v);
    on_stack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!indices.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v)!, low.get(w)!));
      } else if (on_stack.has(w)) {
        low.set(v, Math.min(low.get(v)!, indices.get(w)!));
      }
    }
    if (low.get(v) === indices.get(v)) {
      const component: string[] = [];
      let w: string;
      do {
        w = stack.pop()!;
        on_stack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1 || (graph.get(v) ?? []).includes(v)) cycles.push(component.sort());
    }
  };
  for (const v of graph.keys()) if (!indices.has(v)) visit(v);
  return cycles;
}

/** The rank of a file's layer (0 is the top): the longest layer folder holding it; null outside the table. */
export function layer_rank(layers: string[][], file: string): { layer: string; rank: number } | null {
  let best: { layer: string; rank: number } | null = null;
  layers.forEach((row, rank) => {
    for (const layer of row) {
      const folder = layer.endsWith("/") ? layer : `${layer}/`;
      const holds = folder === "/" ? !file.includes("/") : file.startsWith(folder);
      if (holds && (!best || layer.length > best.layer.length)) best = { layer, rank };
    }
  });
  return best;
}

/** Imports from a lower layer into a higher one, as "file -> target". */
export function upward_imports(layers: string[][], graph: Map<string, string[]>): string[] {
  const found: string[] = [];
  for (const [file, targets] of graph) {
    const from = layer_rank(layers, file);
    if (!from) continue;
    for (const target of targets) {
      const to = layer_rank(layers, target);
      if (to && to.rank < from.rank) found.push(`${file} -> ${target}`);
    }
  }
  return found.sort();
}

const top_folder = (file: string) => (file.includes("/") && !file.startsWith("../") ? `${file.split("/")[0]}/` : null);

/** Top-level folders that import each other, whatever the table says, as "a <-> b". */
export function two_way_folders(graph: Map<string, string[]>): string[] {
  const pairs = new Set<string>();
  for (const [file, targets] of graph) {
    const from = top_folder(file);
    for (const target of targets) {
      const to = top_folder(target);
      if (from && to && from !== to) pairs.add(`${from} -> ${to}`);
    }
  }
  const found = new Set<string>();
  for (const pair of pairs) {
    const [from, to] = pair.split(" -> ") as [string, string];
    if (pairs.has(`${to} -> ${from}`)) found.add([from, to].sort().join(" <-> "));
  }
  return [...found].sort();
}

/** Top-level folders whose rows are not one run of the table, with their rows (1 is the top). */
export function split_runs(layers: string[][]): string[] {
  const rows = new Map<string, number[]>();
  layers.forEach((row, index) => {
    for (const folder of new Set(row.map((layer) => top_folder(layer) ?? layer))) rows.set(folder, [...(rows.get(folder) ?? []), index + 1]);
  });
  return [...rows]
    .filter(([, at]) => at.some((row, i) => i > 0 && row !== at[i - 1]! + 1))
    .map(([folder, at]) => `${folder} in rows ${at.join(", ")}`)
    .sort();
}

/** Folders that stand in more than one row (or twice in one), with their rows. */
export function repeated_folders(layers: string[][]): string[] {
  const rows = new Map<string, number[]>();
  layers.forEach((row, index) => {
    for (const layer of row) {
      const folder = layer.endsWith("/") ? layer : `${layer}/`;
      rows.set(folder, [...(rows.get(folder) ?? []), index + 1]);
    }
  });
  return [...rows].filter(([, at]) => at.length > 1).map(([folder, at]) => `${folder} in rows ${at.join(", ")}`).sort();
}

/** Folders of program sources inside the stack that no row holds. */
export function folders_without_row(layers: string[][], files: Iterable<string>): string[] {
  const found = new Set<string>();
  for (const file of files) {
    const folder = top_folder(file);
    if (!folder || OUTSIDE_STACK.includes(folder)) continue;
    if (!layer_rank(layers, file)) found.add(`${path.posix.dirname(file)}/`);
  }
  return [...found].sort();
}

/** Imports of the browser-test harness from program sources, as "file -> target". */
export function testing_imports(graph: Map<string, string[]>): string[] {
  const found: string[] = [];
  for (const [file, targets] of graph) {
    const folder = top_folder(file);
    if (folder && OUTSIDE_STACK.includes(folder)) continue;
    for (const target of targets) if (target.startsWith(TESTING)) found.push(`${file} -> ${target}`);
  }
  return found.sort();
}

export const RULES = ["cycle", "upward", "two-way", "split run", "repeated row", "no row", "unresolved", "testing"] as const;
export type Rule = (typeof RULES)[number];

/** What each rule finds in a table and the program's sources; an empty list is a rule kept. */
export function layering_findings(layers: string[][], sources: Map<string, string>, exists: (file: string) => boolean): Record<Rule, string[]> {
  const graph = import_graph(sources, exists);
  return {
    cycle: import_cycles(graph).map((files) => files.join(" ")),
    upward: upward_imports(layers, graph),
    "two-way": two_way_folders(graph),
    "split run": split_runs(layers),
    "repeated row": repeated_folders(layers),
    "no row": folders_without_row(layers, sources.keys()),
    unresolved: unresolved_references(sources, exists),
    testing: testing_imports(graph),
  };
}

function is_file(file: string): boolean {
  try {
    return statSync(path.join(web_root, file)).isFile();
  } catch {
    return false;
  }
}

function project_sources(): Map<string, string> {
  const all = new Map(source_files().filter((f) => !is_test_file(f)).map((f) => [f, readFileSync(path.join(web_root, f), "utf8")]));
  const program = new Map([...all].filter(([f]) => !is_test_helper_name(f)));
  const used = new Set([...import_graph(all, is_file)].filter(([f]) => program.has(f)).flatMap(([, targets]) => targets));
  for (const [f, text] of all) if (is_test_helper_name(f) && used.has(f)) program.set(f, text);
  return program;
}

describe("the interface's layering", () => {
  const layers = read_layer_table(readFileSync(doc_path, "utf8"));
  const sources = project_sources();
  const graph = import_graph(sources, is_file);
  const findings = layering_findings(layers, sources, is_file);

  it("reads a table of layers from docs/architecture.md that names existing folders", () => {
    expect(layers.length).toBeGreaterThan(5);
    const files = [...sources.keys()];
    for (const layer of layers.flat()) expect(files.some((f) => f.startsWith(layer)), layer).toBe(true);
  });

  it("has no file-level import cycle", () => {
    expect(import_cycles(graph)).toEqual([]);
  });

  it("imports only from its own layer or the layers below", () => {
    const upward = upward_imports(layers, graph);
    expect(upward.filter((edge) => !PENDING_UPWARD.has(edge))).toEqual([]);
    // A pending import that is gone leaves the list.
    expect([...PENDING_UPWARD].filter((edge) => !upward.includes(edge))).toEqual([]);
  });

  it.each(RULES.filter((rule) => rule !== "cycle" && rule !== "upward"))("keeps the rule: %s", (rule) => {
    expect(findings[rule]).toEqual([]);
  });

  it("tells a cycle and an upward import apart from a clean graph", () => {
    const table = [["shell/"], ["messages/"], ["bridge/"]];
    const clean = new Map([
      ["shell/a.ts", ["messages/b.ts", "bridge/c.ts"]],
      ["messages/b.ts", ["bridge/c.ts"]],
      ["bridge/c.ts", []],
    ]);
    expect([import_cycles(clean), upward_imports(table, clean)]).toEqual([[], []]);
    const bad = new Map([...clean, ["bridge/c.ts", ["messages/b.ts"]]]);
    expect(import_cycles(bad)).toEqual([["bridge/c.ts", "messages/b.ts"]]);
    expect(upward_imports(table, bad)).toEqual(["bridge/c.ts -> messages/b.ts"]);
  });
});

describe("the layering rules on small fixtures", () => {
  // A clean stack: every kind of reference, each pointing down or across one folder.
  const TABLE = [["shell/"], ["messages/"], ["messages/model/"], ["files/lan/"], ["files/"], ["bridge/"]];
  const CLEAN: Record<string, string> = {
    "main.tsx": `import { App } from "./shell/app";`,
    "shell/app.tsx": `import { View } from "../messages/view";\nimport "./app.css";`,
    "shell/app.css": "",
    "messages/view.tsx": `import type { Note } from "./model/note";\nimport { size } from "../files/size.js";\nconst lan = () => import("../files/lan/lan");`,
    "messages/model/note.ts": `export { send } from "../../bridge/send";`,
    "files/lan/lan.ts": `import { size } from "../size";`,
    "files/size.ts": `const worker = new Worker(new URL("./size-worker.ts", import.meta.url), { type: "module" });`,
    "files/size-worker.ts": "",
    "bridge/send.ts": "",
    "gallery/scene.tsx": `import { View } from "../messages/view";\nimport { page } from "../testing/serve";`,
    "testing/serve.ts": `import { send } from "../bridge/send";`,
  };
  type Fixture = { files?: Record<string, string>; table?: string[][] };
  const FIXTURES: Record<string, Fixture> = {
    clean: {},
    "a direct upward import": { files: { "bridge/send.ts": `import { View } from "../messages/view";` } },
    "a type-only upward import": { files: { "files/size-worker.ts": `import type { Note } from "../messages/model/note";` } },
    "a dynamic upward import": { files: { "files/lan/lan.ts": `const view = () => import("../../messages/view");` } },
    "a cycle inside one layer": { files: { "files/size-worker.ts": `import { size } from "./size";` } },
    "an import spelled with .js": { files: { "bridge/send.ts": `import { App } from "../shell/app.js";` } },
    "a worker reference": { files: { "bridge/send.ts": `const w = new Worker(new URL("../files/size-worker.ts", import.meta.url));` } },
    "a path through a folder without a row": {
      files: { "bridge/send.ts": `import { x } from "../extra/x";`, "extra/x.ts": `import { App } from "../shell/app";` },
    },
    "a folder in two rows (the first would win)": { table: [...TABLE.slice(0, 5), ["messages/"], ["bridge/"]] },
    "a lower folder's row among another's, importing it": {
      table: [["shell/"], ["messages/"], ["files/lan/"], ["messages/model/"], ["files/"], ["bridge/"]],
      files: { "files/lan/lan.ts": `import { size } from "../size";\nimport type { Note } from "../../messages/model/note";` },
    },
    "an import that names nothing": { files: { "messages/view.tsx": `import { gone } from "./gone";\nimport "../files/size.js";` } },
    "a program source importing the test harness": { files: { "files/size-worker.ts": `import { page } from "../testing/serve";` } },
  };
  // One row for each rule each fixture breaks, with what the rule reports; every other rule reports nothing.
  const BROKEN: [fixture: string, rule: Rule, findings: string[]][] = [
    ["a direct upward import", "upward", ["bridge/send.ts -> messages/view.tsx"]],
    ["a direct upward import", "cycle", ["bridge/send.ts messages/model/note.ts messages/view.tsx"]],
    ["a direct upward import", "two-way", ["bridge/ <-> messages/"]],
    ["a type-only upward import", "upward", ["files/size-worker.ts -> messages/model/note.ts"]],
    ["a type-only upward import", "two-way", ["files/ <-> messages/"]],
    ["a dynamic upward import", "upward", ["files/lan/lan.ts -> messages/view.tsx"]],
    ["a dynamic upward import", "cycle", ["files/lan/lan.ts messages/view.tsx"]],
    ["a dynamic upward import", "two-way", ["files/ <-> messages/"]],
    ["a cycle inside one layer", "cycle", ["files/size-worker.ts files/size.ts"]],
    ["an import spelled with .js", "upward", ["bridge/send.ts -> shell/app.tsx"]],
    ["an import spelled with .js", "cycle", ["bridge/send.ts messages/model/note.ts messages/view.tsx shell/app.tsx"]],
    ["a worker reference", "upward", ["bridge/send.ts -> files/size-worker.ts"]],
    ["a path through a folder without a row", "no row", ["extra/"]],
    ["a path through a folder without a row", "cycle", ["bridge/send.ts extra/x.ts messages/model/note.ts messages/view.tsx shell/app.tsx"]],
    ["a folder in two rows (the first would win)", "repeated row", ["messages/ in rows 2, 6"]],
    ["a folder in two rows (the first would win)", "split run", ["messages/ in rows 2, 3, 6"]],
    ["a lower folder's row among another's, importing it", "split run", ["files/ in rows 3, 5", "messages/ in rows 2, 4"]],
    ["a lower folder's row among another's, importing it", "two-way", ["files/ <-> messages/"]],
    ["an import that names nothing", "unresolved", ["messages/view.tsx -> ./gone"]],
    ["a program source importing the test harness", "testing", ["files/size-worker.ts -> testing/serve.ts"]],
  ];

  const findings_of = ({ files = {}, table = TABLE }: Fixture) => {
    const all = new Map(Object.entries({ ...CLEAN, ...files }));
    const sources = new Map([...all].filter(([file]) => SOURCE.test(file)));
    return layering_findings(table, sources, (file) => all.has(file));
  };

  it.each(Object.keys(FIXTURES))("%s: breaks exactly the rules of its rows", (name) => {
    const expected = Object.fromEntries(RULES.map((rule) => [rule, [] as string[]]));
    for (const [fixture, rule, found] of BROKEN) if (fixture === name) expected[rule] = found;
    expect(findings_of(FIXTURES[name]!)).toEqual(expected);
  });

  it("names each fixture of its rows, and every rule is broken by one", () => {
    expect(BROKEN.filter(([fixture]) => !(fixture in FIXTURES))).toEqual([]);
    expect(RULES.filter((rule) => !BROKEN.some(([, broken]) => broken === rule))).toEqual([]);
  });
});
