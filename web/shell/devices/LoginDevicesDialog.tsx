import { BrushCleaning, Globe, Laptop, Monitor, Trash } from "lucide-react";
import { Button, ConfirmDialog, IconButton, Modal, ModalBody, Notice } from "../../ui";
import { device_name, platform_icon, platform_label, type LoginSession } from "./login-devices";
import { describe_expiry, format_login_time } from "./login-time";
import { use_login_devices } from "./use-login-devices";
import { use_now } from "./use-now";

export interface LoginDevicesDialogProps {
  onClose: () => void;
  /** The login screen's sign-out sequence. */
  signOut: () => Promise<void>;
}

const ICONS = { globe: Globe, laptop: Laptop, monitor: Monitor };

function SessionRow({ session, now, onRemove }: { session: LoginSession; now: number; onRemove: () => void }) {
  const Icon = ICONS[platform_icon(session.platform)];
  const name = device_name(session);
  return (
    <li className="login-device-row">
      <Icon size={22} className="login-device-icon" aria-hidden="true" />
      <div className="login-device-info">
        <div className="login-device-heading">
          <strong>{name}</strong>
          <span className="login-device-platform">{platform_label(session.platform)}</span>
          {session.current && <span className="login-device-current">当前设备</span>}
        </div>
        <div className="login-device-times">
          <span>登录时间：{format_login_time(session.createdAt)}</span>
          <span title={`到期时间：${format_login_time(session.expiresAt)}`}>{describe_expiry(session.expiresAt, now)}</span>
        </div>
      </div>
      <IconButton className="login-device-remove" aria-label={`删除 ${name} 的登录会话`} title="删除登录会话" onClick={onRemove}>
        <Trash size={18} aria-hidden="true" />
      </IconButton>
    </li>
  );
}

/** The account's login sessions on all devices, with removal of one or of all others. */
export function LoginDevicesDialog({ onClose, signOut }: LoginDevicesDialogProps) {
  const { model, state } = use_login_devices(signOut);
  const now = use_now(30_000);
  const { sessions, loading, loadError, chosen, busy, actionError } = state;
  const no_others = !sessions.some((session) => !session.current);
  return (
    <Modal
      title="管理登录设备"
      icon={<Monitor size={20} aria-hidden="true" />}
      className="login-devices-modal"
      closeOnBackdrop
      busy={busy}
      onClose={onClose}
      headerActions={
        <IconButton
          className="login-device-remove"
          aria-label="删除除当前设备之外的所有设备会话"
          title="全部删除"
          disabled={loading || loadError !== "" || no_others}
          onClick={model.open_remove_all}
        >
          <BrushCleaning size={18} aria-hidden="true" />
        </IconButton>
      }
    >
      <ModalBody className="login-devices-body">
        {loadError !== "" && <Notice tone="danger">{loadError}</Notice>}
        {loading ? (
          <p role="status" className="login-devices-status">正在加载登录设备…</p>
        ) : loadError !== "" ? (
          <Button variant="ghost" onClick={() => void model.load()}>
            重新加载
          </Button>
        ) : sessions.length === 0 ? (
          <p role="status" className="login-devices-status">暂无有效登录会话。</p>
        ) : (
          <ul className="login-devices-list" aria-label="已登录设备">
            {sessions.map((session, index) => (
              <SessionRow key={session.id || `row-${index}`} session={session} now={now} onRemove={() => model.choose(session)} />
            ))}
          </ul>
        )}
      </ModalBody>
      <ConfirmDialog
        open={state.removeAllOpen}
        tone="danger"
        title="删除其他所有设备？"
        description="这将删除除当前设备之外的所有设备会话，其他设备需要重新登录。当前设备不受影响。"
        confirmText="全部删除"
        cancelText="取消"
        busy={busy}
        error={actionError}
        onConfirm={() => void model.remove_others()}
        onCancel={model.cancel_remove_all}
      />
      {chosen && (
        <ConfirmDialog
          tone="danger"
          title={chosen.current ? "退出当前设备？" : "删除登录设备？"}
          description={
            chosen.current
              ? "这将退出当前登录并清除当前设备的记住登录信息。"
              : `确定删除“${device_name(chosen)}”的登录会话吗？该会话将被强制退出，再次使用需要重新登录。`
          }
          confirmText={chosen.current ? "退出登录" : "删除"}
          cancelText="取消"
          busy={busy}
          error={actionError}
          onConfirm={() => void model.remove_chosen()}
          onCancel={model.cancel_choice}
        />
      )}
    </Modal>
  );
}
