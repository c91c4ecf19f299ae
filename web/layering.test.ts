// Holds the interface's layering: reads every relative import of the web sources and fails on a
// file-level import cycle, or on an import from a lower layer into a higher one. The layers are
// the table of docs/architecture.md ("Layers of the interface"), read from there. Tests, test
// pages and test helpers are left aside; folders outside the table (gallery/, e2e/, scripts/) and
// the files at the root are checked for cycles only.
import { readdirSync, readFileSync } from "node:fs";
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

const IMPORT = /(?:\bfrom|\bimport|\bimport\()\s*["'](\.{1,2}\/[^"'\n]+)["']/g;

/** The relative imports of each file (type-only ones too), resolved to files of the project. */
export function import_graph(files: Map<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of files) {
    const targets: string[] = [];
    for (const m of text.matchAll(IMPORT)) {
      const base = path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1]!.split("?")[0]!));
      const found = ["", ".ts", ".tsx", "/index.ts", "/index.tsx"].map((s) => base + s).find((c) => files.has(c));
      if (found) targets.push(found);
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

function project_sources(): Map<string, string> {
  const all = new Map(source_files().filter((f) => !is_test_file(f)).map((f) => [f, readFileSync(path.join(web_root, f), "utf8")]));
  const program = new Map([...all].filter(([f]) => !is_test_helper_name(f)));
  const used = new Set([...import_graph(all)].filter(([f]) => program.has(f)).flatMap(([, targets]) => targets));
  for (const [f, text] of all) if (is_test_helper_name(f) && used.has(f)) program.set(f, text);
  return program;
}

describe("the interface's layering", () => {
  const layers = read_layer_table(readFileSync(doc_path, "utf8"));
  const sources = project_sources();
  const graph = import_graph(sources);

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
