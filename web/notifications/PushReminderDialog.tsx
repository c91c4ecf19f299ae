import { useEffect, useState } from "react";
import { ConfirmDialog } from "../ui";
import type { PushReminderModel } from "./use-push-reminder";

function page_free(): boolean {
  return document.visibilityState === "visible" && document.querySelector("dialog[open]") === null;
}

export interface PushReminderDialogProps {
  reminder: Pick<PushReminderModel, "presented" | "dismiss">;
  /** Switches notifications on and saves the switch. */
  enable: () => boolean;
}

/** Offers to switch notifications on; waits until the page is visible and no other dialog is open. */
export function PushReminderDialog({ reminder, enable }: PushReminderDialogProps) {
  const [shown, set_shown] = useState(false);

  useEffect(() => {
    if (shown) return;
    const check = () => {
      if (page_free()) set_shown(true);
    };
    const observer = new MutationObserver(check);
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
    document.addEventListener("visibilitychange", check);
    check();
    return () => {
      observer.disconnect();
      document.removeEventListener("visibilitychange", check);
    };
  }, [shown]);

  const presented = reminder.presented;
  useEffect(() => {
    if (shown) presented();
  }, [shown, presented]);

  return (
    <ConfirmDialog
      open={shown}
      title="开启新消息推送？"
      description="你收到了新消息，但新消息推送尚未开启。开启后，可通过系统通知及时接收提醒。"
      confirmText="开启推送"
      cancelText="暂不开启"
      onConfirm={() => {
        enable();
        reminder.dismiss();
      }}
      onCancel={reminder.dismiss}
    />
  );
}
