/** Browser tests: Chromium against the built gallery. Run with `npm run test:browser`. */
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  root: fileURLToPath(new URL("..", import.meta.url)),
  test: {
    include: ["e2e/**/*.e2e.ts"],
    globalSetup: ["e2e/global-setup.ts"],
    environment: "node",
    // Each file opens its own Chromium over the shared servers, so files run side by side.
    fileParallelism: true,
    maxWorkers: 4,
    // Generous: a loaded machine takes seconds per browser context.
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // expect.poll waits 1 s by default, too little for a browser page on a loaded machine.
    expect: { poll: { timeout: 10_000 } },
    // ./scripts/test tries a failed test once more; the reporter names each that needed it.
    retry: Number(process.env.QUORVIN_TEST_RETRIES ?? 0),
    reporters: ["default", "./scripts/retried-reporter.ts"],
  },
});
