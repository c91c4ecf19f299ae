// Cancellation helpers shared by every caller of the service.

export interface TimeoutHandle {
  signal: AbortSignal;
  dispose: () => void;
}

export function timeout_error(): DOMException {
  return new DOMException("请求超时", "TimeoutError");
}

/** The reason of a fired signal, or a plain cancellation error with the given text. */
export function abort_reason(signal: AbortSignal, fallback_message: string): unknown {
  return signal.reason ?? new DOMException(fallback_message, "AbortError");
}

/** Throws the signal's reason when it has fired. */
export function throw_if_aborted(signal: AbortSignal | undefined, fallback_message: string): void {
  if (signal?.aborted) throw abort_reason(signal, fallback_message);
}

/** A signal that fires after `ms` with "请求超时", or earlier with the outer signal's reason. */
export function with_timeout(ms: number, outer?: AbortSignal): TimeoutHandle {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(timeout_error()), ms);
  let on_outer: (() => void) | null = null;
  if (outer) {
    if (outer.aborted) {
      clearTimeout(timer);
      controller.abort(outer.reason);
    } else {
      on_outer = () => {
        clearTimeout(timer);
        controller.abort(outer.reason);
      };
      outer.addEventListener("abort", on_outer, { once: true });
    }
  }
  return {
    signal: controller.signal,
    dispose: () => {
      clearTimeout(timer);
      if (outer && on_outer) outer.removeEventListener("abort", on_outer);
      on_outer = null;
    },
  };
}

/** Waits `ms`, failing early with the signal's reason. */
export function sleep(ms: number, signal?: AbortSignal): Promise<void> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(abort_reason(signal, "请求已取消"));
      return;
    }
    const on_abort = () => {
      clearTimeout(timer);
      reject(abort_reason(signal!, "请求已取消"));
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener("abort", on_abort);
      resolve();
    }, ms);
    signal?.addEventListener("abort", on_abort, { once: true });
  });
}
