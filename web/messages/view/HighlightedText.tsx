// A text with the matches of the search query marked. Built from ranges as text nodes: the text
// comes from other users and is never read as markup.
import { Fragment, useMemo, type ReactNode } from "react";
import { find_matches, normalise_search, search_query_too_long } from "../model/search-text";

export interface HighlightedTextProps {
  text: string;
  /** The search text as typed; empty shows the text plainly. */
  query: string;
}

export function highlighted_parts(text: string, query: string): ReactNode[] {
  const trimmed = query.trim();
  if (trimmed === "" || search_query_too_long(trimmed)) return [text];
  const ranges = find_matches(text, normalise_search(trimmed));
  if (ranges.length === 0) return [text];
  const parts: ReactNode[] = [];
  let at = 0;
  for (const { start, end } of ranges) {
    if (start > at) parts.push(<Fragment key={`t${at}`}>{text.slice(at, start)}</Fragment>);
    parts.push(
      <mark key={`m${start}`} className="chat-search-match">
        {text.slice(start, end)}
      </mark>,
    );
    at = end;
  }
  if (at < text.length) parts.push(<Fragment key={`t${at}`}>{text.slice(at)}</Fragment>);
  return parts;
}

export function HighlightedText({ text, query }: HighlightedTextProps) {
  const parts = useMemo(() => highlighted_parts(text, query), [text, query]);
  return <>{parts}</>;
}
