import { afterAll, beforeAll, inject } from "vitest";
import type { Browser } from "playwright-core";
import { launch_browser, open_gallery, type OpenOptions, type OpenedPage } from "./harness";

/** One browser per test file; each `open` gets a fresh context that is closed after the file. */
export function browser_session(which: "plain" | "policy" = "plain") {
  let browser: Browser | undefined;
  const opened: OpenedPage[] = [];
  beforeAll(async () => {
    browser = await launch_browser();
  });
  afterAll(async () => {
    await Promise.all(opened.map((o) => o.context.close()));
    await browser?.close();
  });
  return {
    async open(options: OpenOptions = {}): Promise<OpenedPage> {
      if (!browser) throw new Error("browser not started");
      const url = inject(which === "plain" ? "galleryUrl" : "policyGalleryUrl");
      const page = await open_gallery(browser, url, options);
      opened.push(page);
      return page;
    },
  };
}
