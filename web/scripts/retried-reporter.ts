/**
 * Names every test that passed only when tried again, so a flaky test stays visible in a green
 * run (the default reporter prints only slow or failing tests).
 */
import { relative } from "node:path";
import type { Reporter, TestCase } from "vitest/node";

export default class RetriedReporter implements Reporter {
  onTestCaseResult(test: TestCase) {
    const tries = test.diagnostic()?.retryCount ?? 0;
    if (tries > 0 && test.result().state === "passed") {
      const file = relative(test.project.config.root, test.module.moduleId);
      console.log(`passed after retry x${tries}: ${file} > ${test.fullName}`);
    }
  }
}
