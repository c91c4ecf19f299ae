// Text matching for message search and its highlights: queries and texts compared in NFKC form
// and locale-neutral lower case, matches mapped back to the grapheme clusters of the shown text.
import { chat_record_entry_summary, parse_chat_record, record_preview_summary } from "./chat-record";
import { invite_summary } from "./invite-card";
import { is_recalled, type MessageRecord } from "./records";
import { message_files } from "./summary";

export const SEARCH_TEXT_LIMIT = 128;
const SNIPPET_LEAD = 6;
const SNIPPET_NEAR_START = 12;
const SNIPPET_LENGTH = 96;

export interface MatchRange {
  start: number;
  end: number;
}

export interface MessageSearchHit {
  id: string;
  conversationId: string;
  seq: string;
  acceptedAt: string;
  preview: string;
  field: "text" | "filename";
}

// ASCII and the CJK ideographs are left alone by NFKC and never combine with what precedes them,
// so NFKC can run on the other stretches alone, each with the character before it (which a mark
// may combine with). Long Chinese texts are then mostly skipped.
const STABLE_ONLY = /^[\x00-\x7F\u3400-\u4DBF\u4E00-\u9FFF]*$/;
const UNSTABLE_RUN = /[\x00-\x7F\u3400-\u4DBF\u4E00-\u9FFF]?[^\x00-\x7F\u3400-\u4DBF\u4E00-\u9FFF]+/g;

function nfkc(text: string): string {
  if (STABLE_ONLY.test(text)) return text;
  return text.replace(UNSTABLE_RUN, (run) => run.normalize("NFKC"));
}

export function normalise_search(text: string): string {
  return nfkc(text).toLowerCase();
}

/** A query that is not searched: more than 128 code units or code points. */
export function search_query_too_long(query: string): boolean {
  return query.length > SEARCH_TEXT_LIMIT;
}

let segmenter: Intl.Segmenter | null | undefined;

function clusters_of(text: string): string[] {
  if (segmenter === undefined) segmenter = typeof Intl.Segmenter === "function" ? new Intl.Segmenter(undefined, { granularity: "grapheme" }) : null;
  if (segmenter) return Array.from(segmenter.segment(text), (s) => s.segment);
  // Without a segmenter: a character with its following combining marks and with the characters
  // that merge into it under NFKC.
  const out: string[] = [];
  for (const ch of text) {
    const last = out.length - 1;
    if (last >= 0 && (/^\p{M}/u.test(ch) || (out[last]! + ch).normalize("NFKC").length < out[last]!.normalize("NFKC").length + ch.normalize("NFKC").length)) {
      out[last] += ch;
    } else out.push(ch);
  }
  return out;
}

interface ClusterMap {
  normalised: string;
  /** Per normalised code unit: the start and end of its cluster in the original text. */
  starts: Int32Array;
  ends: Int32Array;
}

function cluster_map(text: string): ClusterMap {
  let normalised = "";
  const starts: number[] = [];
  const ends: number[] = [];
  const plain = (from: number, to: number) => {
    // ASCII and ideographs: one code unit each, lower case keeps the length.
    normalised += text.slice(from, to).toLowerCase();
    for (let i = from; i < to; i++) {
      starts.push(i);
      ends.push(i + 1);
    }
  };
  let at = 0;
  for (const run of text.matchAll(UNSTABLE_RUN)) {
    plain(at, run.index);
    at = run.index;
    for (const cluster of clusters_of(run[0])) {
      const part = normalise_search(cluster);
      normalised += part;
      for (let i = 0; i < part.length; i++) {
        starts.push(at);
        ends.push(at + cluster.length);
      }
      at += cluster.length;
    }
  }
  plain(at, text.length);
  return { normalised, starts: Int32Array.from(starts), ends: Int32Array.from(ends) };
}

/** The ranges of `text` where the normalised `query` occurs; overlapping ranges merged. */
export function find_matches(text: string, query: string, first_only = false): MatchRange[] {
  if (query === "" || text === "") return [];
  const normalised = normalise_search(text);
  if (!normalised.includes(query)) return [];
  const direct = normalised.length === text.length && nfkc(text) === text;
  const map = direct ? null : cluster_map(text);
  const haystack = map ? map.normalised : normalised;
  const ranges: MatchRange[] = [];
  for (let i = haystack.indexOf(query); i >= 0; i = haystack.indexOf(query, i + 1)) {
    const last = i + query.length - 1;
    const range = map ? { start: map.starts[i]!, end: map.ends[last]! } : { start: i, end: last + 1 };
    const previous = ranges[ranges.length - 1];
    if (previous && range.start <= previous.end) previous.end = Math.max(previous.end, range.end);
    else {
      if (first_only && previous) break;
      ranges.push(range);
    }
  }
  return ranges;
}

const is_low_surrogate = (text: string, at: number): boolean => {
  const code = text.charCodeAt(at);
  return code >= 0xdc00 && code <= 0xdfff;
};

/** The first match with its surroundings; "…" marks a cut start or end. */
export function match_snippet(text: string, query: string): string | null {
  const [match] = find_matches(text, query, true);
  if (!match) return null;
  let start = match.start < SNIPPET_NEAR_START ? 0 : match.start - SNIPPET_LEAD;
  if (start > 0 && is_low_surrogate(text, start)) start -= 1;
  let end = Math.min(text.length, Math.max(start + SNIPPET_LENGTH, match.end));
  if (end < text.length && is_low_surrogate(text, end)) end += 1;
  return `${start > 0 ? "…" : ""}${text.slice(start, end)}${end < text.length ? "…" : ""}`;
}

/** The texts a message is searched in, in order, each with its field. */
function candidates(message: MessageRecord): [string, MessageSearchHit["field"]][] {
  const out: [string, MessageSearchHit["field"]][] = [];
  const text = message.text;
  if (text) {
    out.push([invite_summary(text) ?? record_preview_summary(text), "text"]);
    const entries = parse_chat_record(text);
    if (entries) for (const entry of entries) out.push([`${entry.sender}：${chat_record_entry_summary(entry)}`, "text"]);
  }
  for (const file of message_files(message)) out.push([file.filename, "filename"]);
  return out;
}

// Candidates and their joined normalised form, per message record (records are never changed in place).
// The hit of the last query is kept too: while a query stays, the list is recomputed on every change.
interface Prepared {
  list: [string, MessageSearchHit["field"]][];
  normalised: string;
  query: string | null;
  hit: MessageSearchHit | null;
}
const prepared = new WeakMap<MessageRecord, Prepared>();

function prepare(message: MessageRecord) {
  let entry = prepared.get(message);
  if (!entry) {
    const list = candidates(message);
    entry = { list, normalised: list.map(([text]) => normalise_search(text)).join("\u0000"), query: null, hit: null };
    prepared.set(message, entry);
  }
  return entry;
}

/** The message's hit for a normalised query: the first candidate text with a snippet. */
export function message_search_hit(message: MessageRecord, query: string): MessageSearchHit | null {
  if (query === "" || is_recalled(message)) return null;
  const entry = prepare(message);
  if (entry.query === query) return entry.hit;
  let hit: MessageSearchHit | null = null;
  if (entry.normalised.includes(query)) {
    for (const [text, field] of entry.list) {
      const preview = match_snippet(text, query);
      if (preview !== null) {
        hit = { id: message.id, conversationId: message.conversationId, seq: message.seq, acceptedAt: message.acceptedAt, preview, field };
        break;
      }
    }
  }
  entry.query = query;
  entry.hit = hit;
  return hit;
}
