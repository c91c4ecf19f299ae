// Taking a session: the parts of the interface that keep per-account state follow the held
// session (or its absence) before the screen shows the new state.
import { forget_deleted_files } from "../files/deleted-files";
import { memory_file_cache } from "../files/memory-file-cache";
import { bind_message_cache } from "../messages/cache/message-cache";
import { clear_screenshot_access } from "../capture/screenshot-access";
import type { AuthSession } from "../service/client/auth";

export interface HandoffTargets {
  bind_message_cache(userId: string | null, sessionId: string | null): void;
  forget_deleted_files(): void;
  set_file_cache_session(session: { sessionId: string; userId: string } | null): void;
  clear_screenshot_access(): void;
}

export const default_handoff_targets: HandoffTargets = {
  bind_message_cache,
  forget_deleted_files,
  set_file_cache_session: (session) => memory_file_cache.set_session(session),
  clear_screenshot_access,
};

/** Hands `next` to the per-account parts; `previous` is the session held until now. */
export function hand_off_session(
  previous: AuthSession | null,
  next: AuthSession | null,
  desktop: boolean,
  targets: HandoffTargets = default_handoff_targets,
): void {
  targets.bind_message_cache(next?.user.id ?? null, next?.sessionId ?? null);
  if ((previous?.sessionId ?? null) !== (next?.sessionId ?? null)) targets.forget_deleted_files();
  targets.set_file_cache_session(next ? { sessionId: next.sessionId, userId: next.user.id } : null);
  if (!next && desktop) targets.clear_screenshot_access();
}
