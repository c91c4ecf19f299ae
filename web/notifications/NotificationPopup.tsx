import { useEffect, useState } from "react";
import { invoke, listen, type UnlistenFn } from "../bridge/native-bridge";
import { read_notification_list, type NotificationItem } from "./NotificationCard";
import { NotificationStack } from "./NotificationStack";

const LIST_EVENT = "message-notifications-updated";

/** A shell call whose failure is only logged: the cards change only through the shell's list. */
function send(command: string, args: Record<string, unknown>, failure: string): void {
  invoke(command, args).catch((error: unknown) => console.error(failure, error));
}

/** The notification pop-up window's view: the shell's current notifications as cards. */
export function NotificationPopup() {
  const [items, set_items] = useState<readonly NotificationItem[]>([]);

  useEffect(() => {
    document.documentElement.classList.add("desktop-notifications-root");
    document.body.classList.add("desktop-notifications-body");
    let ended = false;
    let heard = false;
    let unlisten: UnlistenFn | null = null;
    // Subscribe first, then ask: a list event that arrives before the reply wins over it.
    listen(LIST_EVENT, (event) => {
      const list = read_notification_list(event.payload);
      if (ended || !list) return;
      heard = true;
      set_items(list);
    })
      .then((stop) => {
        if (ended) stop();
        else unlisten = stop;
        return ended ? null : invoke("message_notifications");
      })
      .then((reply) => {
        const list = read_notification_list(reply);
        if (!ended && !heard && list) set_items(list);
      })
      .catch((error: unknown) => console.error("加载消息通知失败", error));
    return () => {
      ended = true;
      unlisten?.();
      document.documentElement.classList.remove("desktop-notifications-root");
      document.body.classList.remove("desktop-notifications-body");
    };
  }, []);

  return (
    <NotificationStack
      items={items}
      onOpen={(id) => send("open_message_notification", { id }, "打开通知会话失败")}
      onDismiss={(id) => send("dismiss_message_notification", { id }, "关闭消息通知失败")}
      onPaused={(hovered) => send("set_notification_hovered", { hovered }, "更新通知悬停状态失败")}
    />
  );
}
