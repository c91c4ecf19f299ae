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
  /** Base URL of the chunk storage listener (another origin). */
  storageUrl: string;
  close(): Promise<void>;
}

/**
 * Whether a request names this service itself: Host 127.0.0.1:<port> or localhost:<port>. Any
 * other name is a page of another site reaching loopback through DNS rebinding.
 */
export function hostAllowed(host: string | undefined, port: number): boolean {
  if (!host) return false;
  const name = host.toLowerCase();
  return name === `127.0.0.1:${port}` || name === `localhost:${port}`;
}

const misdirected = "HTTP/1.1 421 Misdirected Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

/** Starts the service on 127.0.0.1 only. */
export async function startService(options: Options): Promise<RunningService> {
  const app = new App(loadFixture(options.fixture, new Date(Date.now() + options.clockOffsetMs).toISOString()), options);
  const ownPort = () => (server.address() as AddressInfo | null)?.port ?? -1;
  const server = createServer((req, res) => {
    if (!hostAllowed(req.headers.host, ownPort())) {
      res.writeHead(421, { "Content-Type": "text/plain; charset=utf-8", Connection: "close" });
      res.end("unknown host");
      return;
    }
    void app.handle(req, res);
  });
  server.on("upgrade", (req, socket, head) => {
    if (!hostAllowed(req.headers.host, ownPort())) {
      socket.end(misdirected);
      return;
    }
    app.upgrade(req, socket, head);
  });
  server.on("clientError", (_err, socket) => socket.destroy());
  // Idle keep-alive connections are left to the client to close. A server-side idle limit races
  // the client's reuse of the socket (a request sent as the server closes it fails with a reset,
  // more often the busier the machine); without one no Keep-Alive hint is sent either.
  server.keepAliveTimeout = 0;
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port, "127.0.0.1", () => resolve());
  });
  await app.storage.start(hostAllowed);
  const port = (server.address() as AddressInfo).port;
  const url = `http://127.0.0.1:${port}`;
  app.baseUrl = url;
  return {
    app,
    server,
    port,
    url,
    storageUrl: app.storage.url,
    close: async () => {
      app.stop();
      await Promise.all([
        new Promise<void>((resolve) => {
          server.close(() => resolve());
          server.closeAllConnections();
        }),
        app.storage.close(),
      ]);
    },
  };
}
