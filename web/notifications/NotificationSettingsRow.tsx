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

/**
 * The settings row "新消息通知". On the desktop it is a plain switch: the status is the tooltip
 * and accessible description of row and switch, and the status line itself stays hidden.
 */
export function NotificationSettingsRow({ model }: { model: NotificationRowModel }) {
  const status_id = `notification-status-${useId().replace(/:/g, "")}`;
  return (
    <div className="settings-action-row settings-theme-row" role="group" aria-label="新消息通知" title={model.status} aria-describedby={status_id}>
      <span className="settings-row-icon">
        <Bell size={20} aria-hidden="true" />
      </span>
      <span className="settings-row-label">新消息通知</span>
      <Switch checked={model.enabled} label="新消息通知" title={model.status} aria-describedby={status_id} onCheckedChange={() => model.toggle()} />
      <span id={status_id} className="settings-row-status" hidden={!model.showStatus}>
        {model.status}
      </span>
    </div>
  );
}
