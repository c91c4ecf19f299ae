import { useId } from "react";
import { Bell, CircleHelp } from "lucide-react";
import { Button, IconButton, Notice, Switch } from "../ui";
import { BackgroundNotificationGuide, type BackgroundGuideModel } from "./guides/BackgroundNotificationGuide";
import { IosInstallGuide } from "./guides/IosInstallGuide";
import { use_ios_install_guide } from "./guides/use-ios-install-guide";

export type { BackgroundGuideModel };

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
  /** Supplied only where the system's settings can keep notifications away (never on the desktop). */
  backgroundGuide?: BackgroundGuideModel;
}

export const NOTIFICATION_BUSY_STATUS = "正在更新新消息通知设置…";
export const HOME_SCREEN_STATUS = "添加到主屏幕后可开启新消息通知，点击查看操作步骤。";

/** The status of row and switch: the home screen first, then a running change, then the model's. */
export function notification_row_status(model: Pick<NotificationRowModel, "needsHomeScreen" | "busy" | "status">): string {
  if (model.needsHomeScreen) return HOME_SCREEN_STATUS;
  return model.busy ? NOTIFICATION_BUSY_STATUS : model.status;
}

/**
 * The settings row "新消息通知". On the desktop it is a plain switch: the status is the tooltip
 * and accessible description of row and switch, and the status line itself stays hidden. While a
 * change runs, or while notifications are unavailable or not configured, the switch is disabled
 * and the row takes the focus instead, so its status can still be read. Where the page must first
 * be added to the home screen, choosing the switch shows how instead.
 */
export function NotificationSettingsRow({ model }: { model: NotificationRowModel }) {
  const status_id = `notification-status-${useId().replace(/:/g, "")}`;
  const guide = use_ios_install_guide(model.needsHomeScreen);
  const status = notification_row_status(model);
  const disabled = !model.needsHomeScreen && (model.busy || model.unavailable !== "" || !model.configured);
  const background = model.backgroundGuide;
  return (
    <>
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
        {model.needsHomeScreen && (
          <IconButton label="如何添加到主屏幕并开启推送" title="如何开启 iPhone / iPad 推送" className="install-guide-help" onClick={guide.show}>
            <CircleHelp size={18} aria-hidden="true" />
          </IconButton>
        )}
        {background && <BackgroundNotificationGuide guide={background} />}
        {background?.retryRead && (
          <Button variant="ghost" size="small" className="install-guide-recheck" onClick={background.retryRead}>
            重新检查通知状态
          </Button>
        )}
        <Switch
          checked={model.enabled}
          label="新消息通知"
          title={status}
          aria-describedby={status_id}
          aria-busy={model.busy || undefined}
          disabled={disabled}
          onCheckedChange={() => (model.needsHomeScreen ? guide.show() : model.toggle())}
        />
        <span id={status_id} className="settings-row-status" hidden={!model.showStatus}>
          {status}
        </span>
      </div>
      {background?.blocked && (
        <div className="install-guide-blocked">
          <Button variant="secondary" size="small" onClick={background.openNotifications}>
            打开系统通知设置
          </Button>
          {background.error && <Notice tone="danger">{background.error}</Notice>}
        </div>
      )}
      {guide.open && <IosInstallGuide onClose={guide.close} />}
    </>
  );
}
