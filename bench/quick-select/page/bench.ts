// Press-and-drag selection over the 300-row test page: a 3 s drag held in the lower edge zone,
// so that the list auto-scrolls and the range grows every frame. Per frame it takes the script
// time of the gesture's frame work, the scroll listeners and React's renders and commits they
// cause (the test page's profiler, on React's profiling build).
// In the program's WebKit the figures go to `bench_report`; in a plain browser to `window.benchResult`.
import "./frame-timing";
import { report_bench } from "../../page-report";
import "../../../web/messages/test-pages/quick-select/main";

declare global {
  interface Window {
    __qsRenderMs?: number;
  }
}

const DRAG_MS = 3_000;
const frame = () => new Promise<number>((resolve) => requestAnimationFrame(resolve));
/** The script time since the last call: frame callbacks and scroll listeners (timed by frame-timing.ts) and React's work. */
function take_script_ms(): number {
  const ms = (window.__frameScriptMs ?? 0) + (window.__qsRenderMs ?? 0);
  window.__frameScriptMs = 0;
  window.__qsRenderMs = 0;
  return ms;
}
const quantile = (values: number[], q: number) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))]!;

async function main(): Promise<string> {
  let list: HTMLElement | null = null;
  while (!(list = document.querySelector<HTMLElement>(".message-list")) || !list.querySelector('[data-message-seq="300"]')) await frame();
  for (let i = 0; i < 10; i++) await frame();
  list.scrollTop = 0;
  await frame();
  const row = list.querySelector<HTMLElement>('article[data-message-seq="3"]')!;
  const box = row.getBoundingClientRect();
  const x = box.right - 40;
  const pointer = (type: string, y: number) =>
    (type === "pointerdown" ? row : window).dispatchEvent(new PointerEvent(type, { bubbles: true, pointerId: 7, pointerType: "mouse", button: 0, buttons: type === "pointerup" ? 0 : 1, clientX: x, clientY: y }));
  pointer("pointerdown", box.top + box.height / 2);
  await new Promise((r) => setTimeout(r, 500));
  const edge = list.getBoundingClientRect().bottom - 30;
  pointer("pointermove", edge);
  // Script time per frame: the frame's callbacks (the gesture's tick: geometry, auto-scroll, the
  // range diff and the selection update), the scroll listeners and the React renders they cause,
  // not the idle waits.
  const per_frame: number[] = [];
  const started = performance.now();
  let scrolled = list.scrollTop;
  take_script_ms();
  while (performance.now() - started < DRAG_MS) {
    await frame();
    // React renders in a task after the frame's callbacks.
    await new Promise((r) => setTimeout(r, 0));
    per_frame.push(take_script_ms());
  }
  pointer("pointerup", edge);
  await frame();
  const selected = document.querySelectorAll(".message-select-check[data-checked]").length;
  scrolled = list.scrollTop - scrolled;
  return [
    `frames: ${per_frame.length} in ${DRAG_MS} ms; scrolled ${scrolled} px; rows selected ${selected}`,
    `script time per frame: median ${quantile(per_frame, 0.5).toFixed(3)} ms, p95 ${quantile(per_frame, 0.95).toFixed(3)} ms, max ${Math.max(...per_frame).toFixed(3)} ms (target p95 ≤ 4 ms)`,
  ].join("\n");
}

report_bench(main());
