// Finds the web links in a message text. The result is a list of segments that rejoin exactly
// into the text; a segment with an `href` is a link. Matching ignores case and works on code
// points; host names are ASCII ("xn--" for internationalised ones) unless a scheme is written,
// when the URL parser decides.
import { KNOWN_TLDS } from "./known-tlds";

export interface TextSegment {
  text: string;
  href?: string;
}

/** Never part of a link: white space, angle brackets, quotes and full-width punctuation. */
const EXCLUDED = String.raw`\s<>"'，。！？；：、（）【】「」『』`;
const HAN = String.raw`\p{Script=Han}`;

const LABEL = String.raw`[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?`;
const FINAL_LABEL = String.raw`(?:xn--[a-z0-9-]+|[a-z]{2,63})`;
const DOMAIN = String.raw`(?:${LABEL}\.)+${FINAL_LABEL}(?![a-z0-9-])`;
const IPV4 = String.raw`(?:\d{1,3}\.){3}\d{1,3}(?![a-z0-9-]|\.[a-z0-9])`;
const IPV6 = String.raw`\[[0-9a-f:.]+\]`;

/**
 * A candidate: a scheme or "www." followed by any characters that are not excluded (group 1), or
 * a host (group 2, its domain in group 3) with an optional port and a path without Han.
 */
const CANDIDATE = new RegExp(
  String.raw`((?:https?:\/\/|www\.)[^${EXCLUDED}]+)|((${DOMAIN})|${IPV4}|${IPV6})(?::\d+)?(?:[/?#][^${EXCLUDED}${HAN}]*)?`,
  "giu",
);

const SCHEME = /^https?:\/\//i;
const WWW = /^www\./i;
/** A character that makes a host candidate the middle of a word, an address or another URL. */
const WORD_BEFORE = /[A-Za-z0-9_@:/.-]/;
const TRAILING = /[.,!?;:]+$/;
const IS_HAN = new RegExp(HAN, "u");
/** The written host of a scheme or "www." candidate, in ASCII, with its port. */
const WRITTEN_HOST = /^(?:https?:\/\/|www\.)(?:[a-z0-9.-]+|\[[0-9a-f:.]+\])(?::\d+)?/i;
/** Scheme, "//", a plain host (no user information), an optional port, then "/", "?", "#" or the end. */
const PLAIN_HOST = /^https?:\/\/(\[[0-9a-f:.]+\]|[^/?#@:[\]\\\s]+)(?::\d*)?(?:[/?#]|$)/iu;
const ASCII_NAME = new RegExp(String.raw`^(?:${LABEL}\.)+${FINAL_LABEL}$`);
const DOTTED_IPV4 = /^\d{1,3}(?:\.\d{1,3}){3}$/;
const PAIRS: Record<string, string> = { ")": "(", "]": "[", "}": "{" };
/** Top-level domains that are also common file extensions: links only with a scheme or "www.". */
const FILE_LIKE_TLDS = new Set(["zip", "mov"]);

const count = (text: string, character: string) => text.split(character).length - 1;

/** Steps 3 to 5: trailing punctuation, Han after the host, and unbalanced closing brackets. */
function shape(candidate: string, prefixed: boolean): string {
  let out = candidate.replace(TRAILING, "");
  if (prefixed) {
    // An ASCII host that ends in a label is over where Han follows it; after a "." the Han is
    // part of an internationalised name, which the parser reads.
    const host = WRITTEN_HOST.exec(out)?.[0];
    const next = host === undefined ? undefined : out.codePointAt(host.length);
    if (host && next !== undefined && !host.endsWith(".") && IS_HAN.test(String.fromCodePoint(next))) out = host;
  }
  for (;;) {
    const last = out.at(-1) ?? "";
    const opening = PAIRS[last];
    // Pairs are counted within the candidate: a balanced pair in its path stays.
    if (!opening || count(out, last) <= count(out, opening)) return out;
    out = out.slice(0, -1).replace(TRAILING, "");
  }
}

/** Step 7: the target must parse, have a plain host and a host name this client links. */
function valid_target(target: string, candidate: string): boolean {
  const plain = PLAIN_HOST.exec(target);
  if (!plain) return false;
  let url: URL;
  try {
    url = new URL(target);
  } catch {
    return false;
  }
  if (url.username !== "" || url.password !== "") return false;
  const host = url.hostname.replace(/\.$/, "");
  if (host.startsWith("[")) return true;
  const schemed = SCHEME.test(candidate);
  if (DOTTED_IPV4.test(host)) return plain[1]!.toLowerCase().replace(/\.$/, "") === host;
  if (host === "localhost") return schemed;
  if (host.length > 253 || !ASCII_NAME.test(host)) return false;
  const tld = host.slice(host.lastIndexOf(".") + 1);
  if (!KNOWN_TLDS.has(tld)) return false;
  return !FILE_LIKE_TLDS.has(tld) || schemed || WWW.test(candidate);
}

export function detect_links(text: string): TextSegment[] {
  const segments: TextSegment[] = [];
  let plain_from = 0;
  const pattern = new RegExp(CANDIDATE.source, CANDIDATE.flags);
  for (let match = pattern.exec(text); match; match = pattern.exec(text)) {
    const start = match.index;
    const raw = match[0];
    const prefixed = match[1] !== undefined;
    // Also for a scheme: "abchttps://…" and "x:https://…" are no links of their own.
    const before = start > 0 ? text[start - 1]! : "";
    const skipped =
      WORD_BEFORE.test(before) ||
      // "team.dev@example.com" is an address, not the site "team.dev".
      (match[3] !== undefined && text[start + match[3].length] === "@");
    if (skipped) continue;
    const candidate = shape(raw, prefixed);
    pattern.lastIndex = start + Math.max(candidate.length, 1);
    if (candidate === "") continue;
    const target = SCHEME.test(candidate) ? candidate : `https://${candidate}`;
    if (!valid_target(target, candidate)) continue;
    if (start > plain_from) segments.push({ text: text.slice(plain_from, start) });
    segments.push({ text: candidate, href: target });
    plain_from = start + candidate.length;
  }
  if (plain_from < text.length) segments.push({ text: text.slice(plain_from) });
  return segments;
}
