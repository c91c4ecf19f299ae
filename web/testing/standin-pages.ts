// Test pages served beside a private stand-in service, for the browser tests of views that sign
// in. The stand-in's client is imported only once its sources are known to be there, so a
// checkout without them skips (or fails under CI) with the reason instead of failing to load.
import { fileURLToPath } from "node:url";
import { requires_file } from "../service/client/test-requires";
import { CHROMIUM_PATH, serve_test_pages, type ServeOptions, type TestPages } from "./serve";

const client_path = fileURLToPath(new URL("../../tools/standin/client.ts", import.meta.url));
type Client = typeof import("../../tools/standin/client");
export type Standin = import("../../tools/standin/client").Standin;

export interface StandinPages {
  /** Chromium and the stand-in's sources are present (checked once, when made). */
  readonly ready: boolean;
  /** Started by `start`; reading either before throws. */
  readonly standin: Standin;
  readonly pages: TestPages;
  /** Starts the stand-in and builds and serves the pages, both at once. */
  start(): Promise<void>;
  /** Stops whatever `start` started; safe after a failed or skipped start. */
  stop(): Promise<void>;
}

export function standin_pages(names: string[], options: ServeOptions = {}): StandinPages {
  const ready = requires_file("Chromium", CHROMIUM_PATH) && requires_file("The stand-in service", client_path);
  let standin: Standin | undefined;
  let pages: TestPages | undefined;
  const started = <T>(value: T | undefined, what: string): T => {
    if (value === undefined) throw new Error(`${what} is not started`);
    return value;
  };
  const stop = async () => {
    const [a, b] = [pages, standin];
    [pages, standin] = [undefined, undefined];
    await Promise.all([a?.close(), b?.stop()]);
  };
  return {
    ready,
    get standin() {
      return started(standin, "the stand-in");
    },
    get pages() {
      return started(pages, "the test pages");
    },
    async start() {
      const { startStandin } = (await import(/* @vite-ignore */ client_path)) as Client;
      // One that started is kept for `stop` even when the other fails.
      const [service, served] = await Promise.allSettled([startStandin(), serve_test_pages(names, options)]);
      if (service.status === "fulfilled") standin = service.value;
      if (served.status === "fulfilled") pages = served.value;
      if (service.status === "rejected") throw service.reason;
      if (served.status === "rejected") throw served.reason;
    },
    stop,
  };
}
