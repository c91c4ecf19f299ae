// Test page: the notification rows of a settings page and the reminder as the signed-in layout
// places it, with the notification controller over the fake shell (fake-shell-init.ts). Buttons
// stand in for a new message ("新消息") and for another dialog of the page; screenshots hide them
// (`data-scene-controls`). `data-reminder` on the page says whether the reminder is open (shown,
// or waiting for the page to be free).
import "../../../shell/styles/index.css";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { notification_hide_flag } from "../../../notifications/notification-settings";
import { NotificationPrivacyRows } from "../../../notifications/NotificationPrivacyRows";
import { NotificationSettingsRow } from "../../../notifications/NotificationSettingsRow";
import { PushReminderDialog } from "../../../notifications/PushReminderDialog";
import { use_notification_controller } from "../../../notifications/use-notification-controller";
import { use_notification_privacy } from "../../../notifications/use-notification-privacy";
import { use_notification_switch } from "../../../notifications/use-notification-switch";
import { use_push_reminder } from "../../../notifications/use-push-reminder";
import { Button, Modal, ModalBody } from "../../../ui";

declare global {
  interface Window {
    __ready: boolean;
    /** The chat core's reminder request for a new message: true when it opened the reminder. */
    __remind: () => boolean;
  }
}

const USER = "settings-user";
const SESSION = "settings-session";
const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";

function Page() {
  const notifications = use_notification_switch(USER, SESSION);
  const privacy = use_notification_privacy(USER);
  const reminder = use_push_reminder(SESSION, notifications);
  use_notification_controller({
    platform: "desktop",
    sessionId: SESSION,
    hideContent: notification_hide_flag(privacy.hideNotificationContent, false),
    onOpen: () => {},
    enabled: notifications.enabled,
    shouldShow: () => true,
    viewing: () => null,
  });
  window.__remind = reminder.request;
  const [other, set_other] = useState(false);
  return (
    <main style={{ display: "grid", gap: 16, maxWidth: 520, padding: 24 }} data-reminder={reminder.open ? "open" : "closed"}>
      <section className="settings-section" aria-label="通知">
        <h2 className="settings-section-title">通知</h2>
        <NotificationSettingsRow model={notifications} />
        <NotificationPrivacyRows privacy={privacy} />
      </section>
      <div style={{ display: "flex", gap: 8 }} data-scene-controls="">
        <Button variant="secondary" onClick={reminder.request}>
          新消息
        </Button>
        <Button variant="secondary" onClick={() => set_other(true)}>
          打开其他对话框
        </Button>
      </div>
      {other && (
        <Modal title="其他对话框" onClose={() => set_other(false)}>
          <ModalBody>另一个对话框挡在前面。</ModalBody>
        </Modal>
      )}
      {reminder.open && <PushReminderDialog reminder={reminder} enable={notifications.enable} />}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(<Page />);
window.__ready = true;
