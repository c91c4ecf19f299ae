// "新消息通知帮助": where a phone's system settings keep notifications from showing, with the
// buttons into those settings, the background service's retry and the guide's error.
import { useState } from "react";
import { BellRing, CircleHelp } from "lucide-react";
import { Button, IconButton, Notice } from "../../ui";
import { InstallGuideDialog } from "./InstallGuideDialog";

/** The background-notification guide of the notification controller (supplied only where it applies). */
export interface BackgroundGuideModel {
  /** The system's notification state, as the description. */
  notificationStatus: string;
  openNotifications: () => void;
  /** Opens the application's system information. */
  open: () => void;
  retry?: () => void;
  /** The background service's state, shown with its retry. */
  status?: string;
  error?: string;
  /** Reads the notification state again. */
  retryRead?: () => void;
  /** The system refuses notifications. */
  blocked: boolean;
}

export function BackgroundNotificationGuide({ guide, initiallyOpen = false }: { guide: BackgroundGuideModel; initiallyOpen?: boolean }) {
  const [open, set_open] = useState(initiallyOpen);
  return (
    <>
      <IconButton label="新消息通知帮助" className="install-guide-help" onClick={() => set_open(true)}>
        <CircleHelp size={18} aria-hidden="true" />
      </IconButton>
      {open && (
        <InstallGuideDialog
          title="新消息通知帮助"
          description={guide.notificationStatus}
          badge={<BellRing size={12} aria-hidden="true" />}
          closeLabel="关闭新消息通知帮助"
          onClose={() => set_open(false)}
        >
          <ol className="install-guide-steps">
            <li className="install-guide-step">
              <span className="install-guide-step-copy">
                <strong>有通知，但没有弹窗？</strong>
                <span>在「新消息」中开启横幅或锁屏提醒。</span>
              </span>
              <Button variant="secondary" size="small" onClick={guide.openNotifications}>
                打开系统通知设置
              </Button>
            </li>
            <li className="install-guide-step">
              <span className="install-guide-step-copy">
                <strong>打开讯岚才收到消息？</strong>
                <span>在「应用信息 → 电池」中允许后台活动。</span>
              </span>
              <Button variant="secondary" size="small" onClick={guide.open}>
                打开应用信息
              </Button>
            </li>
          </ol>
          {guide.retry && (
            <div className="install-guide-retry">
              {guide.status && <span className="install-guide-retry-status">{guide.status}</span>}
              <Button variant="secondary" size="small" onClick={guide.retry}>
                重试后台服务
              </Button>
            </div>
          )}
          {guide.error && <Notice tone="danger">{guide.error}</Notice>}
        </InstallGuideDialog>
      )}
    </>
  );
}
