// The test probe: bundles built with test hooks offer end-to-end tests a window object with what
// they need to see and do. Release bundles leave it out entirely (the define is false there and
// the branch is dropped at build time).

declare const __QUORVIN_TEST_HOOKS__: boolean;

type ProbeMembers = Record<string, unknown>;

declare global {
  interface Window {
    __quorvinProbe?: ProbeMembers;
  }
}

export function test_hooks_enabled(): boolean {
  return typeof __QUORVIN_TEST_HOOKS__ !== "undefined" && __QUORVIN_TEST_HOOKS__;
}

/** Adds members to `window.__quorvinProbe`; the result removes them again. */
export function extend_test_probe(members: ProbeMembers): () => void {
  if (typeof __QUORVIN_TEST_HOOKS__ !== "undefined" && __QUORVIN_TEST_HOOKS__) {
    const probe = (window.__quorvinProbe ??= {});
    Object.assign(probe, members);
    return () => {
      for (const [key, value] of Object.entries(members)) if (probe[key] === value) delete probe[key];
    };
  }
  return () => {};
}
