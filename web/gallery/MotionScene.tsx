// A test scene: a notification card, the spinners, the reconnection line and the update sweep,
// for the motion rules (and their reduced-motion form). Never shipped.
import { ReconnectingStatus } from "../ui/ReconnectingStatus";
import { NotificationCard } from "../notifications/NotificationCard";

const CARD = {
  id: "n1",
  conversationId: "c1",
  sessionId: "s1",
  title: "林晓",
  body: "下午三点的评审改到会议室 B，材料我已经放进群文件了，记得带上电脑。",
};
const nothing = () => {};

export function MotionScene() {
  return (
    <main className="gallery" data-testid="gallery">
      <section className="desktop-notification-stack" aria-label="新消息通知" aria-live="polite">
        <NotificationCard item={CARD} onOpen={nothing} onDismiss={nothing} />
      </section>
      <div className="gallery-row">
        <span className="pow-spinner" data-testid="spinner" />
        <span className="contact-spinner" />
        <span className="image-transfer-spinner" />
        <ReconnectingStatus />
      </div>
      <div className="update-notice-progress" style={{ width: 240 }}>
        <span className="update-notice-progress-sweep" />
      </div>
    </main>
  );
}
