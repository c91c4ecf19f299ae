// The query client as the chat core reaches it.
import type { QueryClient } from "@tanstack/react-query";
import type { QueryCacheLike, QueryLike } from "./chat-core-seams";

/** The query client as the core uses it. */
export function query_seam(client: QueryClient): QueryCacheLike {
  return {
    removeQueries: (filters) => client.removeQueries(filters),
    invalidateQueries: (filters) => void client.invalidateQueries(filters).catch(() => {}),
    refetchQueries: (filters) => void client.refetchQueries(filters).catch(() => {}),
    findAll: (filters) => client.getQueryCache().findAll(filters) as unknown as QueryLike[],
    setQueryData: (key, data, options) => void client.setQueryData(key, data, options),
    subscribe: (listener) =>
      client.getQueryCache().subscribe((event) => {
        if (event.type === "updated") listener(event.query as unknown as QueryLike);
      }),
  };
}
