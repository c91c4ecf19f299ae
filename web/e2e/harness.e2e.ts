import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { bundle_init_script } from "./harness";
import { browser_session } from "./session";

const session = browser_session();

it("injects a bundled TypeScript module before the page's own scripts", async () => {
  const script = await bundle_init_script(fileURLToPath(new URL("./fixtures/init-probe.ts", import.meta.url)));
  const { page } = await session.open({ initScripts: [script] });
  expect(await page.evaluate(() => (window as unknown as { __init_probe: unknown }).__init_probe)).toEqual({
    loadedBefore: true,
    readyState: "loading",
  });
});
