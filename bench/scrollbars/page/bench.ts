// The overlay scrollbars' work per animation frame while a page with 20 served scrollers and a
// 2,000-row list under the dock scrolls. In the program's WebKit the figures go to
// `bench_report`; in a plain browser to `window.benchResult`.
import "../../../web/shell/styles/index.css";
import { report_bench } from "../../page-report";
import { auto_hide_selector, dock_track_end, overlay_scrollbar_selectors, touch_auto_hide_selector } from "../../../web/ui/scrollbars/overlay-scrollbar-options";
import { ScrollbarController } from "../../../web/ui/scrollbars/controller";

const FRAMES = 240;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

const quantile = (values: number[], q: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]!;

function build_page(): HTMLElement {
  document.body.innerHTML = `
    <style>
      .bench-grid { display: flex; flex-wrap: wrap; gap: 8px; width: 1200px; }
      .table-scroll { width: 180px; height: 120px; overflow: auto; border: 1px solid var(--border); }
      .table-scroll > div { width: 400px; height: 600px; }
      .dock-shell { position: relative; width: 360px; height: 560px; overflow: hidden; }
      .conversation-panel { height: 100%; display: flex; flex-direction: column; }
      .conversation-panel nav { flex: 1; min-height: 0; overflow-y: auto; }
      .bench-row { height: 72px; display: flex; align-items: center; gap: 12px; padding: 0 16px; border-bottom: 1px solid var(--border); }
      .bench-row i { width: 40px; height: 40px; border-radius: 50%; background: var(--selection); }
      .dock-shell > .app-dock { position: absolute; left: 12px; right: 12px; bottom: 12px; height: 64px; border-radius: 999px; background: var(--surface); }
    </style>
    <div class="bench-grid">${Array.from({ length: 20 }, () => '<div class="table-scroll"><div></div></div>').join("")}</div>
    <div class="dock-shell"><aside class="conversation-panel"><nav id="list"></nav></aside><div class="app-dock"></div></div>`;
  const list = document.getElementById("list")!;
  const rows = document.createDocumentFragment();
  for (let i = 0; i < 2_000; i++) {
    const row = document.createElement("div");
    row.className = "bench-row";
    row.innerHTML = `<i></i><span>会话 ${i}</span>`;
    rows.appendChild(row);
  }
  list.appendChild(rows);
  return list;
}

const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));

async function main(): Promise<string> {
  const list = build_page();
  const controller = new ScrollbarController(document, {
    selector: overlay_scrollbar_selectors.join(", "),
    autoHideSelector: auto_hide_selector,
    touchAutoHideSelector: touch_auto_hide_selector,
    verticalTrackEnd: dock_track_end,
  });
  controller.start();
  for (let i = 0; i < 10; i++) await frame(); // the first rescan and the observers settle
  const served = controller.served().length;
  const work: number[] = [];
  const updates_before = controller.stats.updates;
  const rescans_before = controller.stats.rescans;
  let busy = controller.stats.busyMs;
  let updates = controller.stats.updates;
  const started = performance.now();
  for (let i = 0; i < FRAMES; i++) {
    list.scrollTop += 37;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight) list.scrollTop = 0;
    await frame();
    if (controller.stats.updates > updates) work.push(controller.stats.busyMs - busy);
    busy = controller.stats.busyMs;
    updates = controller.stats.updates;
  }
  const elapsed = performance.now() - started;
  // The same work timed over many updates at once: timers of 1 ms or coarser (WebKit) round a
  // single frame's figure to 0 or 1 ms. Each update here also pays for the style and layout work
  // its previous writes left, which a real frame does outside the controller.
  await frame();
  const batch_started = performance.now();
  for (let i = 0; i < FRAMES; i++) {
    list.scrollTop += 37;
    if (list.scrollTop + list.clientHeight >= list.scrollHeight) list.scrollTop = 0;
    list.dispatchEvent(new Event("scroll"));
    controller.flush();
  }
  const batch_mean = (performance.now() - batch_started) / FRAMES;
  await frame();
  controller.destroy();
  if (work.length === 0) throw new Error("no update ran while scrolling");
  return [
    `served scrollers: ${served} (20 + the list + the page)`,
    `controller work per animation frame while scrolling: median ${median(work).toFixed(3)} ms, p95 ${quantile(work, 0.95).toFixed(3)} ms, max ${Math.max(...work).toFixed(3)} ms`,
    `controller work per update, ${FRAMES} updates timed together: mean ${batch_mean.toFixed(3)} ms`,
    `frames: ${FRAMES} in ${elapsed.toFixed(0)} ms; updates ${controller.stats.updates - updates_before}, rescans ${controller.stats.rescans - rescans_before}`,
  ].join("\n");
}

report_bench(main());
