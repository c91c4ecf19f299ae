// The proof-of-work search off the page's thread: one request, one synchronous loop over the
// candidates, one answer. The page ends the worker to cancel; the worker also stops by itself
// when its time is up, so that no search outlives its page's interest in it.
import { find_nonce, NonceHasher } from "./pow-hash";
import { pow_slice_size, type PowSearchAnswer, type PowSearchRequest } from "./pow-search";

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<PowSearchRequest>) => void) | null;
  postMessage(message: PowSearchAnswer): void;
};

scope.onmessage = ({ data }) => {
  const stop_at = performance.now() + data.budget_ms;
  const hasher = new NonceHasher(new TextEncoder().encode(data.prefix));
  for (let from = 0; from < Number.MAX_SAFE_INTEGER; ) {
    const to = Math.min(from + pow_slice_size, Number.MAX_SAFE_INTEGER);
    const nonce = find_nonce(hasher, data.difficulty, from, to);
    if (nonce >= 0) return scope.postMessage({ nonce });
    from = to;
    if (performance.now() >= stop_at) break;
  }
  scope.postMessage({ nonce: -1 });
};
