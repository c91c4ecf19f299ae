// Test page: the "新消息通知" row of a variant whose push waits for the home screen
// (`use_needs_home_screen(true)`), or with `?background=blocked` a fake background guide. The
// row can be taken away and shown again (`window.__remount`), as when the page is left and
// opened again without a reload.
import "../../../shell/styles/index.css";
import { useLayoutEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { use_needs_home_screen } from "../../../notifications/guides/use-needs-home-screen";
import { NotificationSettingsRow, type BackgroundGuideModel } from "../../../notifications/NotificationSettingsRow";

declare global {
  interface Window {
    __ready: boolean;
    __remount: () => void;
    __actions: string[];
    /** When the row last appeared, and when a guide dialog first showed (performance.now()). */
    __rowAt: number;
    __guideAt: number | null;
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
window.__actions = [];
window.__guideAt = null;
new MutationObserver(() => {
  if (window.__guideAt === null && document.querySelector(".install-guide-dialog")) window.__guideAt = performance.now();
}).observe(document.body, { childList: true, subtree: true });

const background: BackgroundGuideModel | undefined =
  query.get("background") === "blocked"
    ? {
        notificationStatus: "系统已关闭讯岚的通知",
        openNotifications: () => window.__actions.push("notifications"),
        open: () => window.__actions.push("app"),
        retry: () => window.__actions.push("retry"),
        status: "后台服务未运行",
        error: "无法读取系统通知状态",
        retryRead: () => window.__actions.push("recheck"),
        blocked: true,
      }
    : undefined;

function Row() {
  const needs = use_needs_home_screen(background === undefined);
  const [enabled, set_enabled] = useState(false);
  useLayoutEffect(() => {
    window.__rowAt = performance.now();
    window.__guideAt = null;
  }, []);
  return (
    <NotificationSettingsRow
      model={{
        needsHomeScreen: needs,
        enabled,
        busy: false,
        unavailable: "",
        configured: true,
        status: enabled ? "已开启新消息通知" : "新消息通知已关闭",
        showStatus: true,
        toggle: () => set_enabled((on) => !on),
        ...(background ? { backgroundGuide: background } : {}),
      }}
    />
  );
}

function Page() {
  const [round, set_round] = useState(0);
  const [shown, set_shown] = useState(true);
  window.__remount = () => {
    set_shown(false);
    setTimeout(() => {
      set_round((n) => n + 1);
      set_shown(true);
    }, 0);
  };
  return (
    <main style={{ display: "grid", gap: 16, maxWidth: 520, padding: 24 }}>
      <section className="settings-section" aria-label="通知">
        <h2 className="settings-section-title">通知</h2>
        {shown && <Row key={round} />}
      </section>
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
window.__ready = true;
