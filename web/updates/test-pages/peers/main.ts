// One window's update controller over an updater in memory, for the coordination test.
import { acquire_busy_token } from "../../../files/transfer-status";
import { UpdateController } from "../../update-controller";
import { FakeUpdater, fake_manifest } from "../../updater.fake";

const build = { appVersion: "0.2.7", resVersion: "26.2.15", environment: "test", manifestUrl: "https://127.0.0.1:9/updates/latest.json" };
const updater = new FakeUpdater();
updater.offered = fake_manifest("26.3.0");
let controller: UpdateController | null = null;
const running = () => {
  if (!controller) throw new Error("not started");
  return controller;
};

const updates = {
  start(): string {
    controller = new UpdateController({ adapter: updater, build });
    controller.start();
    return controller.window_id;
  },
  /** Holds a busy token, as a running operation does. */
  hold_busy_token(): void {
    acquire_busy_token();
  },
  /** Runs the update once the first check has answered; answers the status line. */
  async run(): Promise<string> {
    while (running().state.manifest === null) await new Promise((resolve) => setTimeout(resolve, 20));
    await running().run_update(false);
    return running().state.message;
  },
  applied: () => updater.count("apply"),
  known: () => running().peers.known(),
  any_busy: () => running().peers.any_busy(),
};

declare global {
  interface Window {
    __updates: typeof updates;
  }
}
window.__updates = updates;
