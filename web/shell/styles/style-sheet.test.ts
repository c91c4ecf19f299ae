// The shipped style sheet read as text: the cascade layers and what each holds, the hooks that
// must win, the families it leaves out, the motion table, the stacking order, and that the
// gallery's own sheet repeats none of it. That each family's classes change what renders is read
// in a browser (e2e/class-families.e2e.ts).
import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import postcss, { type AtRule, type ChildNode, type Declaration, type Root, type Rule } from "postcss";
import { describe, expect, it } from "vitest";

const here = path.dirname(fileURLToPath(import.meta.url));

interface SheetRule {
  file: string;
  layer: string | null;
  /** The enclosing @media / @supports conditions, outermost first. */
  conditions: string[];
  selectors: string[];
  declarations: Declaration[];
}

interface Sheet {
  root: Root;
  rules: SheetRule[];
  keyframes: Set<string>;
  /** Each keyframes' name with the file that declares it. */
  keyframe_files: [string, string][];
  files: string[];
}

/** Reads `index.css` and its imports in order, recording each rule with its layer. */
function read_sheet(): Sheet {
  const rules: SheetRule[] = [];
  const keyframes = new Set<string>();
  const keyframe_files: [string, string][] = [];
  const files: string[] = [];
  const visit = (nodes: ChildNode[], file: string, layer: string | null, conditions: string[]) => {
    for (const node of nodes) {
      if (node.type === "rule") {
        rules.push({
          file,
          layer,
          conditions,
          selectors: node.selectors.map((s) => s.trim()),
          declarations: node.nodes.filter((child): child is Declaration => child.type === "decl"),
        });
      } else if (node.type === "atrule") {
        const at = node as AtRule;
        if (at.name === "import") {
          const target = /["']([^"']+)["']/.exec(at.params)?.[1];
          if (!target) throw new Error(`unreadable import in ${file}`);
          load(path.join(path.dirname(file), target), layer);
        } else if (at.name === "layer") {
          if (at.nodes) visit(at.nodes, file, at.params.trim(), conditions);
        } else if (at.name === "keyframes") {
          keyframes.add(at.params.trim());
          keyframe_files.push([at.params.trim(), file]);
        } else if (at.nodes) {
          visit(at.nodes, file, layer, [...conditions, `@${at.name} ${at.params}`]);
        }
      }
    }
  };
  const load = (name: string, layer: string | null): Root => {
    files.push(path.normalize(name));
    const root = postcss.parse(readFileSync(path.join(here, name), "utf8"), { from: name });
    visit(root.nodes, name, layer, []);
    return root;
  };
  const root = load("index.css", null);
  return { root, rules, keyframes, keyframe_files, files };
}

const sheet = read_sheet();
const classes_of = (selector: string) => Array.from(selector.matchAll(/\.([a-zA-Z0-9_-]+)/g), (m) => m[1]!);
const all_classes = new Set(sheet.rules.flatMap((rule) => rule.selectors.flatMap(classes_of)));

describe("cascade layers", () => {
  it("declares the layers first, ui-layout before app", () => {
    const first = sheet.root.nodes.find((node) => node.type !== "comment");
    expect(first?.type).toBe("atrule");
    expect([(first as AtRule).name, (first as AtRule).params, (first as AtRule).nodes]).toEqual(["layer", "ui-layout, app", undefined]);
    // Every style sheet of the program's folders is reached through index.css, once.
    const web = path.join(here, "../..");
    const program_sheets = (dir: string): string[] =>
      readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
        if (entry.isDirectory()) return ["node_modules", "dist", "test-output", "test-pages", "gallery", "testing"].includes(entry.name) ? [] : program_sheets(path.join(dir, entry.name));
        return entry.name.endsWith(".css") ? [path.relative(here, path.join(dir, entry.name))] : [];
      });
    expect([...sheet.files].sort()).toEqual(program_sheets(web).sort());
    expect(sheet.files).toEqual(expect.arrayContaining(["../../ui/theme/tokens.css", "base.css", "../../ui/kit.css", "../chrome/chrome.css", "../chat-shell/signed-in.css"]));
  });

  it("keeps only the kit's base rules in ui-layout", () => {
    const base = sheet.rules.filter((rule) => rule.layer === "ui-layout");
    expect(base.flatMap((rule) => rule.selectors).sort()).toEqual(["*", "button"]);
    for (const rule of base) {
      for (const declaration of rule.declarations) expect(declaration.prop).toMatch(/^(-webkit-)?user-select$|^display$|^align-items$|^justify-content$/);
    }
  });

  it("keeps only the older layout rules in app, and no tokens or kit rules in any layer", () => {
    const older = /^(desktop-|app-shell$|authenticated$|update-notice|login-|pow-|chat-shell$|conversation-panel$|sidebar-resizer$|app-dock$|message-menu|settings-|group-|create-group-|contact-|contacts-|quorvin-authenticated$)/;
    const app = sheet.rules.filter((rule) => rule.layer === "app");
    expect(app.length).toBeGreaterThan(20);
    // State classes (".visible", ".ready", ".is-…") only ever qualify a class of the families.
    const state = /^(is-|visible$|ready$|danger$|authenticated$)/;
    // Kit classes appear only inside a family's own selector (".update-notice .ui-modal-body").
    const strays = app
      .flatMap((rule) => rule.selectors.flatMap(classes_of))
      .filter((name) => !older.test(name) && !state.test(name) && !name.startsWith("ui-"));
    expect(strays).toEqual([]);
    for (const rule of sheet.rules.filter((r) => r.layer !== null)) {
      expect(rule.declarations.filter((d) => d.prop.startsWith("--") && d.prop !== "--modal-width")).toEqual([]);
      expect(rule.selectors.filter((selector) => selector.startsWith(".ui-"))).toEqual([]);
    }
  });

  it("lets [hidden] win over every area rule: the only important display, and unlayered", () => {
    const hidden = sheet.rules.filter((rule) => rule.selectors.includes("[hidden]"));
    expect(hidden.map((rule) => [rule.layer, rule.conditions, rule.declarations.map((d) => [d.prop, d.value, d.important])])).toEqual([
      [null, [], [["display", "none", true]]],
    ]);
    const important = sheet.rules.filter((rule) => rule.declarations.some((d) => d.prop === "display" && d.important));
    expect(important.flatMap((rule) => rule.selectors)).toEqual(["[hidden]"]);
  });
});

describe("class families", () => {
  it("has rules for the install guides, and none for the plain-web notification family", () => {
    expect([...all_classes].filter((name) => /^web-notification-/.test(name))).toEqual([]);
    expect([...all_classes].some((name) => name.startsWith("install-guide-"))).toBe(true);
    expect([...all_classes].some((name) => name.startsWith("ios-install-guide"))).toBe(true);
  });
});

/** A time in seconds from "0.18s", ".18s" or "180ms". */
function seconds(text: string): number | null {
  const match = /^(\d*\.?\d+)(ms|s)$/.exec(text);
  if (!match) return null;
  return match[2] === "ms" ? Number(match[1]) / 1000 : Number(match[1]);
}

/** The words of an animation or transition value; numbers inside functions written alike. */
function tokens(value: string): string[] {
  const compact = value.replace(/\(([^)]*)\)/g, (_all, inner: string) => {
    const args = inner.split(",").map((arg) => arg.trim());
    return `(${args.map((arg) => (Number.isNaN(Number(arg)) ? arg : String(Number(arg)))).join(",")})`;
  });
  return compact.split(/\s+/).filter(Boolean);
}

/** The duration of each transition in a (comma-separated) transition value. */
function transition_durations(value: string): number[] {
  return value.split(/,(?![^(]*\))/).flatMap((part) => {
    const first = tokens(part).map(seconds).find((time) => time !== null);
    return first === undefined || first === null ? [] : [first];
  });
}

describe("motion", () => {
  const gestures = [
    "heartbeat", "lift", "dip", "flicker", "recoil", "clap", "laugh", "startle", "sob", "plop",
    "grin", "ponder", "swoon", "salute", "bow", "shake", "stamp", "dazzle", "nuzzle", "droop",
  ];
  // name → duration, easing (or null where the table names none), other words that must appear.
  const table: [string, number, string | null, string[]][] = [
    ["ui-modal-pop", 0.18, "ease-out", []],
    ["notification-appear", 0.18, "ease-out", []],
    ["message-notice-in", 0.28, "cubic-bezier(0.22,1,0.36,1)", []],
    ["media-sharpen", 0.32, "ease-out", []],
    ["quote-highlight-orbit", 1, "linear", ["infinite"]],
    ["quote-highlight-fade", 2.5, null, []],
    ["reaction-envelope", 0.68, null, []],
    ["reaction-scatter", 0.46, null, ["65ms"]],
    ...gestures.map((name): [string, number, string | null, string[]] => [`reaction-${name}`, 0.62, null, []]),
    ["voice-wave-middle", 1.2, "steps(", ["infinite"]],
    ["voice-wave-outer", 1.2, "steps(", ["infinite"]],
    ["reconnecting-pulse", 1.5, "ease-in-out", ["infinite"]],
    ["update-progress-sweep", 1.4, "ease-in-out", ["alternate"]],
    ["pow-rotate", 0.8, "linear", ["infinite"]],
    ["contact-rotate", 0.9, "linear", ["infinite"]],
    ["image-transfer-spin", 1, "linear", ["infinite"]],
    ["sidebar-search-icon-slide", 0.16, "cubic-bezier(0.16,1,0.3,1)", []],
    ["file-preview-progress-reveal", 0.16, "linear", []],
  ];
  const uses = sheet.rules.flatMap((rule) => rule.declarations.filter((d) => d.prop === "animation").map((d) => tokens(d.value)));

  it.each(table)("%s exists and runs %s s, %s", (name, duration, easing, extra) => {
    expect(sheet.keyframes.has(name)).toBe(true);
    const use = uses.find((words) => words.includes(name));
    expect(use, `a rule that runs ${name}`).toBeDefined();
    expect(use!.map(seconds).find((value) => value !== null)).toBe(duration);
    if (easing) expect(use!.some((word) => word.startsWith(easing))).toBe(true);
    for (const word of extra) expect(use).toContain(word);
  });

  it("declares each keyframes beside a rule that runs it, once", () => {
    const away = sheet.keyframe_files.filter(
      ([name, file]) => !sheet.rules.some((rule) => rule.file === file && rule.declarations.some((d) => /^animation(-name)?$/.test(d.prop) && tokens(d.value).includes(name))),
    );
    expect(away).toEqual([]);
    expect(sheet.keyframe_files.length).toBe(sheet.keyframes.size);
  });

  it("names no keyframes beyond the table", () => {
    expect([...sheet.keyframes].sort()).toEqual(table.map(([name]) => name).sort());
  });

  it("keeps every transition between 0.1 and 0.22 s, and the dock's selection pill without one", () => {
    const durations = sheet.rules.flatMap((rule) =>
      rule.declarations
        .filter((d) => (d.prop === "transition" || d.prop === "transition-duration") && d.value !== "none")
        .flatMap((d) => transition_durations(d.value)),
    );
    expect(durations.length).toBeGreaterThan(10);
    expect(durations.filter((value) => value < 0.1 || value > 0.22)).toEqual([]);
    const pill = sheet.rules.filter((rule) => rule.selectors.some((s) => s.includes("dock-selection")));
    expect(pill.length).toBeGreaterThan(0);
    expect(pill.flatMap((rule) => rule.declarations.filter((d) => d.prop.startsWith("transition")))).toEqual([]);
  });
});

describe("stacking", () => {
  // The custom properties of :root, for z-index values written as var(--name) or var(--name, fallback).
  const root_values = new Map(
    sheet.rules
      .filter((rule) => rule.selectors.includes(":root") && rule.conditions.length === 0)
      .flatMap((rule) => rule.declarations.map((d): [string, string] => [d.prop, d.value])),
  );
  const resolve = (value: string): number => {
    const reference = /^var\((--[\w-]+)(?:,\s*([^)]+))?\)$/.exec(value.trim());
    if (!reference) return Number(value);
    const named = root_values.get(reference[1]!);
    return resolve(named ?? reference[2] ?? "NaN");
  };
  // The last z-index and position the sheet gives a selector outside any @media or @supports.
  const last = (selector: string, prop: string) =>
    sheet.rules
      .filter((rule) => rule.selectors.includes(selector) && rule.conditions.length === 0)
      .flatMap((rule) => rule.declarations.filter((d) => d.prop === prop).map((d) => d.value))
      .at(-1);
  // A dialog's layer takes its level from Modal.tsx (one more per nesting depth).
  const modal_source = readFileSync(path.join(here, "../../ui/Modal.tsx"), "utf8");
  const modal_level = /zIndex: `calc\((var\([^)]*\)) \+ \$\{depth\}\)`/.exec(modal_source)?.[1];
  const level = (element: string): number => (element === "dialog" ? resolve(modal_level ?? "NaN") : resolve(last(element, "z-index") ?? "NaN"));

  const menu = ".message-menu";
  const dock = ".chat-shell > .app-dock";
  const resizer = ".sidebar-resizer";
  const overlay = ".ui-scrollbar-overlay";
  const above: [string, string, string[]][] = [
    ["the message menu", menu, [dock, resizer, ".pinned-messages", ".composer-notice", ".message-back-to-latest"]],
    ["a dialog", "dialog", [menu, dock, resizer, ".voice-recording-bubble"]],
    ["the mention picker", ".mention-picker", [".composer-notice", ".pinned-messages"]],
    ["the voice recording bubble", ".voice-recording-bubble", [".composer-notice", ".pinned-messages"]],
    ["the sidebar's resize handle", resizer, [dock]],
    ["the overlay scrollbar", overlay, ["dialog", menu]],
    ["the update notice", ".update-notice", [overlay]],
  ];

  it.each(above)("%s stacks above what it may cover", (_name, upper, lowers) => {
    const top = level(upper);
    expect(Number.isFinite(top), `a level for ${upper}`).toBe(true);
    expect(lowers.filter((lower) => !(level(lower) < top)), `below ${upper}`).toEqual([]);
  });

  it("gives each stacked element a position, without which its z-index does nothing", () => {
    const stacked = [...new Set(above.flatMap(([, upper, lowers]) => [upper, ...lowers]))].filter((e) => e !== "dialog" && e !== ".update-notice");
    expect(stacked.filter((element) => !["relative", "absolute", "fixed", "sticky"].includes(last(element, "position") ?? "static"))).toEqual([]);
    expect(last(".desktop-modal-layer", "position")).toBe("fixed");
  });
});

describe("the conversation view's classes", () => {
  // Every area class a component of the view sets has a look; a renamed class would lose it silently.
  const components = [
    "view/ConversationPanel", "view/ConversationHeader", "view/ConversationPlaceholders", "view/FriendRequestReview", "view/ListStatus",
    "view/MessageRows", "view/MessageRowParts", "view/MessageBubble", "view/MessageAttachment", "view/UploadRow", "view/GroupRoleBadge",
    "view/receipts/ReadersButton", "view/receipts/ReadersDialog",
    "reactions/ReactionStrip", "reactions/ReactionChips", "reactions/ReactionBurst", "pins/PinnedMessagesBar", "pins/PinEventNotice",
    "contacts/views/ContactsDirectory", "contacts/views/AddContactDialog", "contacts/views/UserDetails", "contacts/views/MutualGroupsSheet",
    "groups/CreateGroupDialog", "groups/GroupInfoPanel", "groups/GroupDialogs", "groups/GroupMemberDirectory",
  ];

  it.each(components)("%s sets only classes the sheet defines", (name) => {
    const source = readFileSync(path.join(here, `../../messages/${name}.tsx`), "utf8");
    const used = new Set(
      Array.from(source.matchAll(/"([a-z][a-z0-9 -]*)"/g), (m) => m[1]!.split(" "))
        .flat()
        .filter((name) => /^(message|conversation|group|create-group|transfer|reaction|pinned|pin|contacts|add-contact|user-details|mutual-groups)-/.test(name)),
    );
    expect(used.size).toBeGreaterThan(0);
    expect([...used].filter((name) => !all_classes.has(name))).toEqual([]);
  });
});

describe("the gallery's own sheet", () => {
  it("repeats no rule of the shipped sheet", () => {
    // A selector and property that the shipped sheet already sets.
    const shipped = new Set(sheet.rules.flatMap((rule) => rule.selectors.flatMap((selector) => rule.declarations.map((d) => `${selector} { ${d.prop} }`))));
    const gallery = postcss.parse(readFileSync(path.join(here, "../../gallery/gallery.css"), "utf8"));
    const repeated: string[] = [];
    gallery.walkRules((rule: Rule) => {
      for (const selector of rule.selectors.map((s) => s.trim())) {
        for (const child of rule.nodes) {
          if (child.type === "decl" && shipped.has(`${selector} { ${child.prop} }`)) repeated.push(`${selector} { ${child.prop} }`);
        }
      }
    });
    expect(repeated).toEqual([]);
  });
});
