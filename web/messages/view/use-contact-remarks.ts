// Contact remarks for the sender names, read from the session's contacts query. The view never
// fetches contacts itself: until the contacts list has loaded them there are no remarks, and
// names fall back to the roster and the message.
import { skipToken, useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { use_query_client_or_idle } from "./use-group-roster";
import { contacts_key } from "../model/chat-core-seams";
import { contact_remarks } from "./view-names";

const NO_REMARKS: ReadonlyMap<string, string> = new Map();

export function use_contact_remarks(user_id: string): ReadonlyMap<string, string> {
  const { client } = use_query_client_or_idle();
  const query = useQuery({ queryKey: contacts_key(user_id), queryFn: skipToken }, client);
  return useMemo(() => (query.data === undefined ? NO_REMARKS : contact_remarks(query.data)), [query.data]);
}
