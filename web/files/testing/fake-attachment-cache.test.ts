// The fake attachment cache answers the shared case table as the shell's own bodies do
// (tests/contract/attachment-cache-cases.json, also run by files/download_commands_test.cpp).
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { invoke } from "../../bridge/native-bridge";
import { install_fake_shell, type FakeShell } from "../../bridge/native-bridge.fake";
import { FakeAttachmentCache } from "./fake-attachment-cache";

interface Step {
  call: string;
  args?: Record<string, unknown>;
  token?: string;
  size?: number;
  as?: string;
  error?: string;
  value?: unknown;
  length?: number;
}

const table = JSON.parse(readFileSync(new URL("../../../tests/contract/attachment-cache-cases.json", import.meta.url), "utf8")) as {
  cases: { name: string; steps: Step[] }[];
};

/** The body the native test writes: byte i is 7 + 31 i. */
const body = (size: number) => Uint8Array.from({ length: size }, (_, i) => (7 + i * 31) & 0xff);

describe("the fake attachment cache against the shared case table", () => {
  let shell: FakeShell | null = null;
  afterEach(() => {
    shell?.uninstall();
    shell = null;
  });

  it("has the cases", () => expect(table.cases.length).toBeGreaterThanOrEqual(5));

  it.each(table.cases.map((c) => [c.name, c] as const))("%s", async (_name, entry) => {
    shell = install_fake_shell({ handled_only: true });
    new FakeAttachmentCache(shell);
    const tokens = new Map<string, string>();
    for (const [index, step] of entry.steps.entries()) {
      const where = `step ${index}: ${JSON.stringify(step)}`;
      let call: Promise<unknown>;
      if (step.call === "write_download_file") {
        call = invoke(step.call, body(step.size!), { headers: { "x-quorvin-download": tokens.get(step.token!) ?? "" } });
      } else {
        const args = Object.fromEntries(
          Object.entries(step.args ?? {}).map(([key, value]) => [key, typeof value === "string" && value.startsWith("$") ? tokens.get(value.slice(1)) : value]),
        );
        call = invoke(step.call, args);
      }
      const outcome = await call.then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      );
      if (step.error !== undefined) {
        expect(outcome, where).toEqual({ error: step.error });
        continue;
      }
      expect("error" in outcome ? outcome.error : null, where).toBeNull();
      const value = (outcome as { value: unknown }).value;
      if (step.as) tokens.set(step.as, value as string);
      if ("value" in step) expect(value, where).toEqual(step.value);
      if (step.length !== undefined) expect((value as ArrayBuffer).byteLength, where).toBe(step.length);
    }
  });
});
