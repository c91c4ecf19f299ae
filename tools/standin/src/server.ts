import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { App } from "./app.ts";
import type { Options } from "./config.ts";
import { loadFixture } from "./store.ts";

export interface RunningService {
  app: App;
  server: Server;
  port: number;
  url: string;
  close(): Promise<void>;
}

/** Starts the service on 127.0.0.1 only. */
export async function startService(options: Options): Promise<RunningService> {
  const app = new App(loadFixture(options.fixture, new Date(Date.now() + options.clockOffsetMs).toISOString()), options);
  const server = createServer((req, res) => void app.handle(req, res));
  server.on("upgrade", (req, socket, head) => app.upgrade(req, socket, head));
  server.on("clientError", (_err, socket) => socket.destroy());
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port, "127.0.0.1", () => resolve());
  });
  const port = (server.address() as AddressInfo).port;
  const url = `http://127.0.0.1:${port}`;
  app.baseUrl = url;
  return {
    app,
    server,
    port,
    url,
    close: () =>
      new Promise<void>((resolve) => {
        app.stop();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
