import type { AppSessionState } from "../service/client/session-state";
import type { Platform } from "../bridge/platform";
import { Button, Modal } from "../ui";
import { build_info as built, type BuildInfo } from "./build-info";
import { desktop_update_adapter, type UpdateAdapter } from "./update-adapter";
import {
  derive_offer,
  notice_open,
  progress_text,
  status_text,
  update_button_disabled,
  update_button_text,
} from "./update-rules";
import { use_update_controller } from "./use-update-controller";

export type { UpdateAdapter } from "./update-adapter";

export interface UpdateNoticeProps {
  platform: Platform;
  /** Only the plain-web variant depends on it. */
  sessionState: AppSessionState;
  /** Without one the desktop adapter is used. */
  adapter?: UpdateAdapter;
  /** The bundle's build information (tests give their own). */
  build?: BuildInfo;
}

/** The version-update dialog: one per page, beside the application shell, signed in or not. */
export function UpdateNotice(props: UpdateNoticeProps) {
  const adapter = props.adapter ?? (props.platform === "desktop" ? desktop_update_adapter : null);
  if (!adapter) return null;
  return <DesktopUpdateNotice adapter={adapter} build={props.build ?? built} />;
}

function DesktopUpdateNotice({ adapter, build }: { adapter: UpdateAdapter; build: BuildInfo }) {
  const [controller, state] = use_update_controller({ adapter, build });
  const offer = derive_offer(state, build.resVersion, adapter);
  const open = notice_open(controller.enabled, state, offer);
  const dismiss = () => controller.dismiss(offer.offer_key);
  const { progress } = state;
  return (
    <Modal
      open={open}
      title="版本更新"
      titleId="update-notice-title"
      focusTitle
      className="update-notice"
      size="narrow"
      showClose={false}
      busy={state.updating}
      ariaBusy={state.checking}
      onClose={dismiss}
    >
      <div className="update-notice-content">
        <p role={offer.installer_required ? "alert" : "status"} aria-live="polite" className="update-notice-status">
          {status_text(state, offer)}
        </p>
        <div className="update-notice-versions">
          <div>资源版本：{offer.served_version}</div>
          <div>应用版本：{state.status?.appVersion ?? "读取中"}</div>
        </div>
        {progress && (
          <div className="update-notice-progress">
            <progress aria-label="更新包下载进度" max={progress.totalBytes} value={progress.downloadedBytes} />
            <span>{progress_text(progress)}</span>
          </div>
        )}
        <div className="update-notice-actions">
          {offer.offer ? (
            <Button variant="ghost" className="update-notice-later" onClick={dismiss}>
              稍后
            </Button>
          ) : (
            <Button onClick={dismiss}>确定</Button>
          )}
          {offer.installer_required && state.blocker !== null && (
            <Button variant="ghost" disabled={state.checking} onClick={() => controller.tasks_first()}>
              先处理未完成任务
            </Button>
          )}
          {offer.offer && (
            <Button
              className="update-notice-update"
              disabled={update_button_disabled(state, offer)}
              onClick={() => void controller.run_update(offer.installer_required)}
            >
              {update_button_text(state, offer)}
            </Button>
          )}
        </div>
      </div>
    </Modal>
  );
}
