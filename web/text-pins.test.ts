// Holds that every user text a test compares through the constant of the code under test is also
// written out, literally, in some test: a test that reads `TEXT.sent` from the module it checks
// passes whatever that text says, so the text itself must stand in a test (`expect(TEXT.sent).toBe("已发送")`
// or a literal row). A user text is a string holding Chinese, exported by a program module as a
// constant or inside a constant object or array; a test uses it when it reads the imported name down
// to that string (a bare object passed on uses every text under it).
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { describe, expect, it } from "vitest";

const self = fileURLToPath(import.meta.url);
const web_root = path.dirname(self);
const HAN = /\p{Script=Han}/u;
const is_test = (file: string) => /\.test\.tsx?$/.test(file);
/** Test helpers and fakes hold fixtures, not the program's texts. */
const is_test_support = (file: string) => /(?:^|\/)test-[^/]*\.tsx?$|\.fake\.tsx?$/.test(file);

function parse(file: string, text: string): ts.SourceFile {
  return ts.createSourceFile(file, text, ts.ScriptTarget.Latest, true, file.endsWith("x") ? ts.ScriptKind.TSX : ts.ScriptKind.TS);
}

/** The expression under `as const`, `satisfies`, type assertions and parentheses. */
function unwrap(node: ts.Expression): ts.Expression {
  while (ts.isAsExpression(node) || ts.isSatisfiesExpression(node) || ts.isParenthesizedExpression(node) || ts.isTypeAssertionExpression(node)) node = node.expression;
  return node;
}

const literal_text = (node: ts.Node): string | null => (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) ? node.text : null);

/** Each Chinese string inside a constant's value, by its path below the constant ("" is the value itself). */
function texts_in(node: ts.Expression, at: string, out: Map<string, string>) {
  node = unwrap(node);
  const text = literal_text(node);
  if (text !== null) {
    if (HAN.test(text)) out.set(at, text);
  } else if (ts.isObjectLiteralExpression(node)) {
    for (const property of node.properties) {
      if (!ts.isPropertyAssignment(property)) continue;
      const name = ts.isIdentifier(property.name) || ts.isStringLiteral(property.name) || ts.isNumericLiteral(property.name) ? property.name.text : null;
      if (name !== null) texts_in(property.initializer, `${at}.${name}`, out);
    }
  } else if (ts.isArrayLiteralExpression(node)) {
    node.elements.forEach((element, index) => texts_in(element, `${at}.${index}`, out));
  }
}

/** A module's exported user texts as "Name.path" → text; `export { A } from`, `export *` followed. */
export type ModuleTexts = (file: string) => Map<string, string>;

/** The file a relative specifier names from `file`, as the bundler finds it, or null. */
export function resolve(file: string, spec: string, exists: (file: string) => boolean): string | null {
  const base = path.posix.normalize(path.posix.join(path.posix.dirname(file), spec));
  const candidates = base.endsWith(".js") ? [`${base.slice(0, -3)}.ts`, `${base.slice(0, -3)}.tsx`] : ["", ".ts", ".tsx", "/index.ts", "/index.tsx"].map((s) => base + s);
  return candidates.find(exists) ?? null;
}

export function module_texts(sources: Map<string, string>): ModuleTexts {
  const cache = new Map<string, Map<string, string>>();
  const exists = (f: string) => sources.has(f);
  const texts_of = (file: string): Map<string, string> => {
    const known = cache.get(file);
    if (known) return known;
    const out = new Map<string, string>();
    cache.set(file, out); // a re-export cycle ends here
    const source = sources.get(file);
    if (source === undefined) return out;
    const local = new Map<string, Map<string, string>>();
    const exported_names: [string, string][] = [];
    for (const statement of parse(file, source).statements) {
      if (ts.isVariableStatement(statement) && statement.declarationList.flags & ts.NodeFlags.Const) {
        const exported = statement.modifiers?.some((m) => m.kind === ts.SyntaxKind.ExportKeyword) ?? false;
        for (const declaration of statement.declarationList.declarations) {
          if (!ts.isIdentifier(declaration.name) || !declaration.initializer) continue;
          const found = new Map<string, string>();
          texts_in(declaration.initializer, "", found);
          local.set(declaration.name.text, found);
          if (exported) exported_names.push([declaration.name.text, declaration.name.text]);
        }
      } else if (ts.isExportDeclaration(statement) && !statement.isTypeOnly) {
        const from = statement.moduleSpecifier && ts.isStringLiteral(statement.moduleSpecifier) ? resolve(file, statement.moduleSpecifier.text, exists) : null;
        const clause = statement.exportClause;
        if (from && !clause) for (const [key, text] of texts_of(from)) out.set(key, text);
        if (!clause || !ts.isNamedExports(clause)) continue;
        for (const element of clause.elements) {
          const inner = (element.propertyName ?? element.name).text;
          if (!from) {
            exported_names.push([inner, element.name.text]);
            continue;
          }
          for (const [key, text] of texts_of(from)) {
            if (key === inner || key.startsWith(`${inner}.`)) out.set(element.name.text + key.slice(inner.length), text);
          }
        }
      }
    }
    for (const [inner, outer] of exported_names) for (const [at, text] of local.get(inner) ?? []) out.set(outer + at, text);
    return out;
  };
  return texts_of;
}

/** The longest `a.b["c"][0]` chain starting at an identifier, as "a.b.c.0". */
function access_path(identifier: ts.Identifier): string {
  let node: ts.Node = identifier;
  let at = identifier.text;
  for (;;) {
    const parent: ts.Node = node.parent;
    if (ts.isPropertyAccessExpression(parent) && parent.expression === node) at += `.${parent.name.text}`;
    else if (ts.isElementAccessExpression(parent) && parent.expression === node && (ts.isStringLiteral(parent.argumentExpression) || ts.isNumericLiteral(parent.argumentExpression))) at += `.${parent.argumentExpression.text}`;
    else if (ts.isNonNullExpression(parent) || ts.isParenthesizedExpression(parent)) {
      /* looked through */
    } else return at;
    node = parent;
  }
}

/** The user texts a test reads through imported constants: "test -> module: Name.path" → text. */
export function texts_compared_through_constants(file: string, source: string, texts_of: ModuleTexts, exists: (file: string) => boolean): Map<string, string> {
  const tree = parse(file, source);
  // local name → [module, exported name or "" for a namespace]
  const bindings = new Map<string, [string, string]>();
  for (const statement of tree.statements) {
    if (!ts.isImportDeclaration(statement) || !ts.isStringLiteral(statement.moduleSpecifier) || statement.importClause?.isTypeOnly) continue;
    if (!statement.moduleSpecifier.text.startsWith(".")) continue;
    const from = resolve(file, statement.moduleSpecifier.text, exists);
    const named = statement.importClause?.namedBindings;
    if (!from || !named) continue;
    if (ts.isNamespaceImport(named)) bindings.set(named.name.text, [from, ""]);
    else for (const element of named.elements) if (!element.isTypeOnly) bindings.set(element.name.text, [from, (element.propertyName ?? element.name).text]);
  }
  const used = new Map<string, string>();
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node)) return;
    if (ts.isIdentifier(node) && bindings.has(node.text)) {
      const parent = node.parent;
      const is_reference = !(ts.isPropertyAccessExpression(parent) && parent.name === node) && !(ts.isPropertyAssignment(parent) && parent.name === node) && !ts.isBindingElement(parent);
      if (is_reference) {
        const [from, name] = bindings.get(node.text)!;
        const at = access_path(node);
        const key = name === "" ? at.slice(node.text.length + 1) : name + at.slice(node.text.length);
        for (const [path_in_module, text] of texts_of(from)) {
          if (key !== "" && (path_in_module === key || path_in_module.startsWith(`${key}.`))) used.set(`${file} -> ${from}: ${path_in_module}`, text);
        }
      }
    }
    ts.forEachChild(node, visit);
  };
  visit(tree);
  return used;
}

/** Every string written out in a test, as it reads once parsed. */
export function literals_in(file: string, source: string, out = new Set<string>()): Set<string> {
  const visit = (node: ts.Node) => {
    const text = literal_text(node);
    if (text !== null) out.add(text);
    ts.forEachChild(node, visit);
  };
  visit(parse(file, source));
  return out;
}

/** The texts compared only through constants, as "test -> module: Name.path (text)". */
export function unpinned_texts(sources: Map<string, string>): string[] {
  const texts_of = module_texts(new Map([...sources].filter(([f]) => !is_test(f) && !is_test_support(f))));
  const exists = (f: string) => sources.has(f);
  const literals = new Set<string>();
  const compared = new Map<string, string>();
  for (const [file, source] of sources) {
    if (!is_test(file)) continue;
    literals_in(file, source, literals);
    for (const [where, text] of texts_compared_through_constants(file, source, texts_of, exists)) compared.set(where, text);
  }
  return [...compared].filter(([, text]) => !literals.has(text)).map(([where, text]) => `${where} (${text})`).sort();
}

/** The web sources, this file left out: its fixtures' texts are no pins. */
function web_sources(dir = web_root, out = new Map<string, string>()): Map<string, string> {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!["node_modules", "dist"].includes(entry.name) && !entry.name.startsWith(".")) web_sources(full, out);
    } else if (/\.tsx?$/.test(entry.name) && !entry.name.endsWith(".d.ts") && full !== self) {
      out.set(path.relative(web_root, full).split(path.sep).join("/"), readFileSync(full, "utf8"));
    }
  }
  return out;
}

describe("user texts in tests", () => {
  it("writes out every text a test compares through the code's own constant", () => {
    expect(unpinned_texts(web_sources())).toEqual([]);
  });
});

describe("the text-pin scan on small fixtures", () => {
  const MODULE = [
    `export const SENT = "已发送";`,
    `export const TEXT = { failed: "发送失败", nested: { gone: "已撤回" }, code: "E1" } as const;`,
    `const hidden = "未导出";`,
    `export const LIST = ["复制", "转发"];`,
    `const later = "稍后";`,
    `export { later };`,
  ].join("\n");
  const sources = (test: string, extra: Record<string, string> = {}) => new Map(Object.entries({ "m/texts.ts": MODULE, "m/index.ts": `export { TEXT as T } from "./texts";\nexport * from "./texts";`, "m/a.test.ts": test, ...extra }));

  it.each([
    ["a constant read", `import { SENT } from "./texts"; expect(x).toBe(SENT);`, ["SENT (已发送)"]],
    ["a key of an object", `import { TEXT } from "./texts.js"; expect(x).toBe(TEXT.failed);`, ["TEXT.failed (发送失败)"]],
    ["a nested key by index", `import { TEXT } from "./texts"; expect(x).toBe(TEXT["nested"]["gone"]);`, ["TEXT.nested.gone (已撤回)"]],
    ["a bare object: every text under it", `import { TEXT } from "./texts"; render(TEXT);`, ["TEXT.failed (发送失败)", "TEXT.nested.gone (已撤回)"]],
    ["an array element", `import { LIST } from "./texts"; expect(x).toBe(LIST[1]);`, ["LIST.1 (转发)"]],
    ["a renamed import", `import { SENT as S } from "./texts"; expect(x).toBe(S);`, ["SENT (已发送)"]],
    ["a namespace import", `import * as M from "./texts"; expect(x).toBe(M.SENT);`, ["SENT (已发送)"]],
    ["a local constant exported by name", `import { later } from "./texts"; expect(x).toBe(later);`, ["later (稍后)"]],
  ])("finds %s", (_name, test, expected) => {
    expect(unpinned_texts(sources(test))).toEqual(expected.map((e) => `m/a.test.ts -> m/texts.ts: ${e}`));
  });

  it("follows re-exports, renamed ones too", () => {
    const found = unpinned_texts(sources(`import { T, SENT } from "./index"; expect(x).toBe(T.failed); expect(y).toBe(SENT);`));
    expect(found).toEqual(["m/a.test.ts -> m/index.ts: SENT (已发送)", "m/a.test.ts -> m/index.ts: T.failed (发送失败)"]);
  });

  it.each([
    ["pinned in the same test", `import { SENT } from "./texts"; expect(SENT).toBe("已发送"); expect(x).toBe(SENT);`, {}],
    ["pinned in another test", `import { SENT } from "./texts"; expect(x).toBe(SENT);`, { "n/b.test.tsx": `it("x", () => screen.getByText(\`已发送\`));` }],
    ["a text without Chinese", `import { TEXT } from "./texts"; expect(x).toBe(TEXT.code);`, {}],
    ["only imported, never read", `import { SENT } from "./texts"; expect(x).toBe(1);`, {}],
    ["a type-only import", `import type { SENT } from "./texts"; let y: typeof SENT;`, {}],
    ["a property of the same name elsewhere", `import { TEXT } from "./texts"; const o = { TEXT: 1 }; o.TEXT;`, {}],
  ])("lets pass %s", (_name, test, extra) => {
    expect(unpinned_texts(sources(test, extra))).toEqual([]);
  });

  it("keeps a program module's own literal from counting as a pin", () => {
    const found = unpinned_texts(sources(`import { SENT } from "./texts"; expect(x).toBe(SENT);`, { "m/other.ts": `export const copy = "已发送";` }));
    expect(found).toEqual(["m/a.test.ts -> m/texts.ts: SENT (已发送)"]);
  });
});
