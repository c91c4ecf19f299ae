// A test scene: a notification card, the spinners, the reconnection line and the update sweep,
// for the motion rules (and their reduced-motion form). Never shipped.
import { X } from "lucide-react";
import { Button, IconButton } from "../shell/ui";

export function MotionScene() {
  return (
    <main className="gallery" data-testid="gallery">
      <section className="desktop-notification-stack" aria-label="新消息通知" aria-live="polite">
        <article className="desktop-message-notification" data-testid="notification-card">
          <Button variant="ghost" className="desktop-notification-open" aria-label="打开 林晓 的会话">
            <img src="/favicon.ico" width={32} height={32} alt="" />
            <span className="desktop-notification-content">
              <span className="desktop-notification-brand">讯岚 · 新消息</span>
              <strong>林晓</strong>
              <span className="desktop-notification-preview">下午三点的评审改到会议室 B，材料我已经放进群文件了，记得带上电脑。</span>
            </span>
          </Button>
          <IconButton className="desktop-notification-close" label="关闭通知">
            <X size={15} aria-hidden="true" />
          </IconButton>
        </article>
      </section>
      <div className="gallery-row">
        <span className="pow-spinner" data-testid="spinner" />
        <span className="contact-spinner" />
        <span className="image-transfer-spinner" />
        <span className="reconnecting-status" role="status">
          <span className="reconnecting-dot" aria-hidden="true" />
          正在重连…
        </span>
      </div>
      <div className="update-notice-progress" style={{ width: 240 }}>
        <span className="update-notice-progress-sweep" />
      </div>
    </main>
  );
}
