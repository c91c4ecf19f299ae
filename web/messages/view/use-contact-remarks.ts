// Contact remarks for the sender names, read from the session's contacts query. The view never
// fetches contacts itself: until the contacts list has loaded them there are no remarks, and
// names fall back to the roster and the message.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { use_query_client_or_idle } from "./use-group-roster";
import { contacts_query } from "../contacts/contacts-query";
import { contact_remarks } from "./view-names";

const NO_REMARKS: ReadonlyMap<string, string> = new Map();

export function use_contact_remarks(user_id: string): ReadonlyMap<string, string> {
  const { client } = use_query_client_or_idle();
  // Disabled, never without the query's own function: a refetch started by an invalidation runs the
  // function of the options last given, and a stand-in function there would fail it for everyone.
  const query = useQuery({ ...contacts_query(user_id), enabled: false }, client);
  return useMemo(() => (query.data === undefined ? NO_REMARKS : contact_remarks(query.data)), [query.data]);
}
