// Test page: fixtures of scrollers under the overlay scrollbars, with the controller exposed.
import "../../../shell/styles/index.css";
import "./fixture.css";
import { auto_hide_selector, dock_track_end, overlay_scrollbar_selectors, touch_auto_hide_selector } from "../../../ui/scrollbars/overlay-scrollbar-options";
import { ScrollbarController } from "../../../ui/scrollbars/controller";

declare global {
  interface Window {
    __ready: boolean;
    __scrollbars: ScrollbarController;
    __intents: { deltaX: number; deltaY: number }[];
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
const root = document.getElementById("root")!;

function box(id: string, content_height: number): string {
  return `<div class="fixture-box" id="${id}"><div class="fixture-tall" style="height:${content_height}px"></div></div>`;
}

function rows(count: number): string {
  const names = ["林晓雨", "陈明远", "产品讨论组", "文件传输助手", "周航", "设计评审", "王思琪", "前端小组"];
  const lines = ["好的，明天见", "[图片]", "周五之前发我", "收到", "会议改到三点", "已更新设计稿"];
  return Array.from({ length: count }, (_, i) =>
    `<div class="fixture-row"><span class="fixture-avatar"></span><div>${names[i % names.length]}<small>${lines[i % lines.length]}</small></div></div>`,
  ).join("");
}

const fixtures: Record<string, () => string> = {
  // The boxes are 200 px high with a 1 px border: a client height of 198 px.
  boxes: () => box("one-over", 199) + box("two-over", 200),
  long: () => box("long", 10_000).replace('class="fixture-box"', 'class="fixture-box fixture-long"'),
  rtl: () => `<div dir="rtl">${box("rtl", 100).replace('class="fixture-tall"', 'class="fixture-tall" style="width:3000px"')}</div>`,
  dock: () => `
    <div class="fixture-shell chat-shell dock-shell">
      <aside class="conversation-panel">
        <div class="fixture-header">消息</div>
        <nav id="list">${rows(query.has("rows") ? Number(query.get("rows")) : 30)}</nav>
      </aside>
      <div class="app-dock"><span class="active">聊天</span><span>联系人</span><span>设置</span><span>我</span></div>
    </div>`,
  dialog: () => `
    ${box("behind", 2_000)}
    <dialog id="dialog"><div class="ui-modal-body" id="inside" style="height:150px;width:260px;overflow:auto">
      <div style="height:1000px"></div></div></dialog>`,
  many: () => {
    const count = Number(query.get("scrollers") ?? 20);
    const scrollers = Array.from({ length: count }, (_, i) => box(`s${i}`, 600)).join("");
    return `<div style="display:flex;flex-wrap:wrap">${scrollers}</div>` + fixtures.dock!();
  },
};

root.innerHTML = (fixtures[query.get("fixture") ?? "boxes"] ?? fixtures.boxes!)();
window.__intents = [];
for (const element of document.querySelectorAll(".fixture-box, nav")) {
  element.addEventListener("ui-scroll-intent", (event) => window.__intents.push((event as CustomEvent).detail));
}
window.__scrollbars = new ScrollbarController(document, {
  selector: [".fixture-box", ...overlay_scrollbar_selectors].join(", "),
  autoHideSelector: auto_hide_selector,
  touchAutoHideSelector: touch_auto_hide_selector,
  verticalTrackEnd: dock_track_end,
});
window.__scrollbars.start();
requestAnimationFrame(() => requestAnimationFrame(() => (window.__ready = true)));
