// The little runner of the test pages' suites: each case runs in turn, a thrown error fails it,
// and the outcome goes to the host's `suite_report`, which prints it and sets the exit code.
import { invoke } from "../../web/bridge/native-bridge";

export type Case = [name: string, run: () => Promise<void>];

export function check(condition: unknown, what: string): asserts condition {
  if (!condition) throw new Error(what);
}

/** What `promise` rejected with; fails the case when it resolved. */
export async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error("the call resolved");
}

async function run(cases: Case[]): Promise<void> {
  let passed = 0;
  const failures: string[] = [];
  for (const [name, body] of cases) {
    try {
      await body();
      passed++;
    } catch (error) {
      failures.push(`${name}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  await invoke("suite_report", { passed, failures });
}

export function run_suite(cases: Case[]): void {
  run(cases).catch((error) => invoke("suite_report", { passed: 0, failures: [`suite crashed: ${String(error)}`] }));
}
