// The open group's roster through the session's query client; rosters of groups no longer
// looked at are kept up to the limit, the least recently updated dropped first.
import { QueryClient, QueryClientContext, useQuery } from "@tanstack/react-query";
import { useContext, useEffect } from "react";
import { api_request } from "../../service/client/api";
import { group_roster_key } from "../model/chat-core-seams";
import { group_roster_query, rosters_to_drop, type GroupRoster } from "./view-names";

// A layout rendered without a query client (component tests) reads nothing: an idle client stands in.
let idle_client: QueryClient | null = null;

/** The session's query client, or an idle one (`provided` false) when none is in the tree. */
export function use_query_client_or_idle(): { client: QueryClient; provided: boolean } {
  const provided = useContext(QueryClientContext);
  return { client: provided ?? (idle_client ??= new QueryClient()), provided: provided !== undefined };
}

export function use_group_roster(session_id: string, conversation_id: string | null): { roster: GroupRoster | null; known: boolean; error: Error | null } {
  const { client, provided } = use_query_client_or_idle();
  const options = group_roster_query(session_id, conversation_id ?? "", (path) => api_request(path, { expectedSessionId: session_id }));
  const query = useQuery({ ...options, enabled: provided && conversation_id !== null && conversation_id !== "" }, client);
  useEffect(() => {
    const cache = client.getQueryCache();
    for (const q of rosters_to_drop(cache.findAll({ queryKey: group_roster_key(session_id) }))) cache.remove(q);
  }, [client, session_id, conversation_id, query.dataUpdatedAt]);
  return { roster: query.data ?? null, known: query.isSuccess && query.data !== null, error: query.error };
}
