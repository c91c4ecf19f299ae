import { parseArgs } from "./config.ts";
import { startService } from "./server.ts";

const parsed = parseArgs(process.argv.slice(2));
if (!parsed.ok) {
  console.error(parsed.error);
  process.exit(2);
}
const { options } = parsed;

try {
  const service = await startService(options);
  // One machine-readable line first: the test client waits for it.
  console.log(JSON.stringify({ ready: true, port: service.port, url: service.url, storageUrl: service.storageUrl }));
  if (!options.quiet) {
    console.log(`standin: API ${service.url}/api, WebSocket ws://127.0.0.1:${service.port}/api/ws` +
      `${options.control ? ", control API at /__control/" : ""}, proof-of-work difficulty ${options.powDifficulty}`);
  }
  const stop = () => void service.close().then(() => process.exit(0));
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
} catch (e) {
  console.error(`standin: cannot start: ${e instanceof Error ? e.message : String(e)}`);
  process.exit(1);
}
