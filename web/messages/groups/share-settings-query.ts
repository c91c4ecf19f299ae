// The group's share settings: one query per user and group, fetched while online every 10 s,
// never retried on its own.
import { fetch_share_settings } from "./share-api";

export const group_share_settings_key = (user_id: string, group_id: string) => ["group-share-settings", user_id, group_id] as const;

export function group_share_settings_query(user_id: string, group_id: string, session: () => string | undefined) {
  return {
    queryKey: group_share_settings_key(user_id, group_id),
    queryFn: ({ signal }: { signal: AbortSignal }) => fetch_share_settings(group_id, session(), signal),
    refetchInterval: 10_000,
    retry: false,
  } as const;
}
