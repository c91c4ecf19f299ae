// Test helper: a chat core signed in as "me" over the fake service of test-fetch, with the
// real-time receiver in the test's hand; each test overrides the dependencies it needs.
import { api_request } from "../../service/client/api";
import type { RealtimeNotice } from "../../service/realtime/realtime-notices";
import { ChatCore, type ChatCoreDeps } from "./chat-core";

export const TEST_SESSION = { user: { id: "me", displayName: "Me", avatarId: 1, accountNumber: "10001" }, deviceId: "d1", sessionId: "s1" };

export function test_core(overrides: Partial<ChatCoreDeps> = {}): { core: ChatCore; notice: (n: RealtimeNotice) => void } {
  let receiver: (n: RealtimeNotice) => void = () => {};
  const core = new ChatCore({
    session: TEST_SESSION,
    get: (path, signal) => api_request(path, { signal, expectedSessionId: TEST_SESSION.sessionId }),
    realtime: (r) => {
      receiver = r;
      return { start: () => {}, stop: () => {} };
    },
    keyPass: () => Promise.resolve(),
    isLocked: () => false,
    retryDelays: [1, 1, 1],
    log: () => {},
    ...overrides,
  });
  return { core, notice: (n) => receiver(n) };
}
