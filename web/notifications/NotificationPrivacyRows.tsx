import { EyeOff } from "lucide-react";
import { Button, Switch } from "../ui";
import type { NotificationPrivacyModel } from "./use-notification-privacy";

/** The hide-content row, and while a chosen value could not be saved, the row that retries it. */
export function NotificationPrivacyRows({ privacy }: { privacy: NotificationPrivacyModel }) {
  const unsaved = privacy.unsavedPrivacy;
  return (
    <>
      <div className="settings-action-row settings-theme-row" role="group" aria-label="隐藏通知内容">
        <span className="settings-row-icon">
          <EyeOff size={20} aria-hidden="true" />
        </span>
        <span className="settings-row-label">隐藏通知内容</span>
        <Switch
          checked={privacy.hideNotificationContent}
          label="隐藏通知内容"
          onCheckedChange={() => privacy.setHideNotificationContent(!privacy.hideNotificationContent)}
        />
      </div>
      {unsaved !== null && (
        <div className="settings-action-row settings-unsaved-row">
          <span className="settings-row-label settings-row-status" role="status">
            本次已隐藏通知内容，但设置未保存。重启后可能恢复原设置。
          </span>
          <Button variant="secondary" size="small" onClick={() => privacy.setHideNotificationContent(unsaved)}>
            重试保存
          </Button>
        </div>
      )}
    </>
  );
}
