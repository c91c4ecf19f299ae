// How a bench page hands back its text: through the program's `bench_report` command inside the
// shell, or as `window.benchResult` for the Chromium driver to read. A failure is reported too,
// so the runner never waits for a page that gave up.
import { has_native_bridge, invoke } from "../web/bridge/native-bridge";

declare global {
  interface Window {
    benchResult?: string;
  }
}

export function report_bench(work: Promise<string>): void {
  void work
    .catch((error: unknown) => `bench failed: ${String(error)}`)
    .then(async (text) => {
      if (has_native_bridge()) await invoke("bench_report", { text });
      else window.benchResult = text;
    });
}
