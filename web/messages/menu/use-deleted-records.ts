// The account's local deletion records for the view: other windows' changes merged in, pending
// records written when the page hides or the account's view ends.
import { useEffect, useMemo, useSyncExternalStore } from "react";
import { DeletedRecordStore } from "./deleted-records";
import { overlay_mark_deleted } from "./message-overlay";

function local_storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function use_deleted_records(user_id: string): DeletedRecordStore {
  const store = useMemo(
    () =>
      new DeletedRecordStore({
        userId: user_id,
        storage: local_storage(),
        timers: {
          setTimeout: (callback, ms) => window.setTimeout(callback, ms),
          clearTimeout: (handle) => window.clearTimeout(handle as number),
        },
        log: (message, error) => console.warn(message, error ?? ""),
        markDeleted: overlay_mark_deleted,
      }),
    [user_id],
  );
  useEffect(() => {
    const on_storage = (event: StorageEvent) => {
      if (event.key === store.storage_key && event.storageArea === local_storage()) store.merge_stored(event.newValue);
    };
    const on_visibility = () => {
      if (document.visibilityState === "hidden") store.flush();
    };
    const on_page_hide = () => store.flush();
    window.addEventListener("storage", on_storage);
    document.addEventListener("visibilitychange", on_visibility);
    window.addEventListener("pagehide", on_page_hide);
    return () => {
      window.removeEventListener("storage", on_storage);
      document.removeEventListener("visibilitychange", on_visibility);
      window.removeEventListener("pagehide", on_page_hide);
      store.flush();
    };
  }, [store]);
  useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.version,
  );
  return store;
}
