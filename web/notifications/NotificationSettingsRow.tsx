import { useId } from "react";
import { Bell } from "lucide-react";
import { Switch } from "../ui";

/** The row's model: the desktop switch satisfies it, other variants add their states. */
export interface NotificationRowModel {
  needsHomeScreen: boolean;
  enabled: boolean;
  busy: boolean;
  unavailable: string;
  configured: boolean;
  status: string;
  showStatus: boolean;
  toggle: () => void;
  backgroundGuide?: unknown;
}

export const NOTIFICATION_BUSY_STATUS = "正在更新新消息通知设置…";

/**
 * The settings row "新消息通知". On the desktop it is a plain switch: the status is the tooltip
 * and accessible description of row and switch, and the status line itself stays hidden. While a
 * change runs, or while notifications are unavailable or not configured, the switch is disabled
 * and the row takes the focus instead, so its status can still be read.
 */
export function NotificationSettingsRow({ model }: { model: NotificationRowModel }) {
  const status_id = `notification-status-${useId().replace(/:/g, "")}`;
  const status = model.busy ? NOTIFICATION_BUSY_STATUS : model.status;
  const disabled = !model.needsHomeScreen && (model.busy || model.unavailable !== "" || !model.configured);
  return (
    <div
      className="settings-action-row settings-theme-row"
      role="group"
      aria-label="新消息通知"
      title={status}
      aria-describedby={status_id}
      tabIndex={disabled ? 0 : undefined}
    >
      <span className="settings-row-icon">
        <Bell size={20} aria-hidden="true" />
      </span>
      <span className="settings-row-label">新消息通知</span>
      <Switch
        checked={model.enabled}
        label="新消息通知"
        title={status}
        aria-describedby={status_id}
        aria-busy={model.busy || undefined}
        disabled={disabled}
        onCheckedChange={() => model.toggle()}
      />
      <span id={status_id} className="settings-row-status" hidden={!model.showStatus}>
        {status}
      </span>
    </div>
  );
}
