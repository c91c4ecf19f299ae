// The stand-in update server's command line: --port N --cert FILE --key FILE.
import { readFileSync } from "node:fs";
import { startUpdateServer } from "./server.ts";

const args = process.argv.slice(2);
const flag = (name: string): string | undefined => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : undefined;
};
const cert = flag("--cert");
const key = flag("--key");
if (!cert || !key) {
  console.error("usage: update-server --cert FILE --key FILE [--port N]");
  process.exit(2);
}

try {
  const running = await startUpdateServer({ port: Number(flag("--port") ?? 0), cert: readFileSync(cert), key: readFileSync(key) });
  // One machine-readable line first: the test client waits for it.
  console.log(JSON.stringify({ ready: true, port: running.port, url: running.origin }));
  const stop = () => void running.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
} catch (e) {
  console.error(`update-server: cannot start: ${e instanceof Error ? e.message : String(e)}`);
  process.exit(1);
}
