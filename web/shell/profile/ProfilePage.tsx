import { useState, type ReactNode } from "react";
import { Check, ChevronRight, Info, KeyRound, Keyboard, Lock, LockOpen, LogOut, MonitorSmartphone, Pencil, ShieldQuestion, SmilePlus, Volume2 } from "lucide-react";
import type { ProfileModel } from "../../messages/core/profile-model";
import { NameDialog } from "../../messages/view/NameDialog";
import { LoginNameDialog } from "../../account/LoginNameDialog";
import { PasswordChangeDialog } from "../../account/PasswordChangeDialog";
import { SecurityQuestionDialog } from "../../account/SecurityQuestionDialog";
import type { AuthSession } from "../../service/client/auth";
import { ScreenshotShortcutSetting } from "../../capture/ScreenshotShortcutSetting";
import { AppLockDialog } from "../app-lock/AppLockDialog";
import type { AppLock } from "../app-lock/use-app-lock";
import { AvatarEditor } from "../avatar-editor/AvatarEditor";
import { UserAvatarImage } from "../../avatars/AvatarImage";
import { build_info } from "../../updates/build-info";
import { LoginDevicesDialog } from "../devices/LoginDevicesDialog";
import { ReconnectingStatus } from "../../ui/ReconnectingStatus";
import { NotificationPrivacyRows } from "../../notifications/NotificationPrivacyRows";
import { NotificationSettingsRow, type NotificationRowModel } from "../../notifications/NotificationSettingsRow";
import type { NotificationPrivacyModel } from "../../notifications/use-notification-privacy";
import { ThemeToggle } from "../../ui/theme/ThemeToggle";
import { ConfirmDialog, IconButton, Switch } from "../../ui";
import { DataCacheRow, type DataCacheModel } from "./DataCacheRow";
import { FileReceiveSwitch } from "./FileReceiveSwitch";
import { DEV_BUILD_TOOLTIP, profile_header, settings_rows, UPDATE_CHECK_EVENT, version_row_enabled, type ProfileMode, type SettingsRow } from "./profile-rules";
import { ReactionOrderDialog } from "./ReactionOrderDialog";

export interface ProfilePageProps {
  page: ProfileMode;
  reconnecting?: boolean;
  auth: Pick<AuthSession, "sessionId" | "user">;
  signOut: () => Promise<void>;
  profile: ProfileModel;
  notifications: NotificationRowModel;
  privacy: NotificationPrivacyModel;
  sound: { soundEnabled: boolean; setSoundEnabled: (on: boolean) => void };
  sendKey: { sendWithCtrlEnter: boolean; setSendWithCtrlEnter: (on: boolean) => void };
  lock: AppLock;
  /** Inside the desktop shell: the capture shortcut and the local data cache. */
  shell: boolean;
  /** The primary pointer cannot hover (no send key). */
  touchOnly: boolean;
  cache: DataCacheModel;
  build?: { resVersion: string; environment: string; manifestUrl: string };
}

type Open = "login-name" | "app-lock" | "devices" | "nickname" | "avatar" | "sign-out" | "reactions" | "password" | "security" | null;

function ActionRow({ icon, label, onClick, className, children }: { icon: ReactNode; label: string; onClick: () => void; className?: string; children?: ReactNode }) {
  return (
    <button type="button" className={["settings-action-row settings-account-action", className].filter(Boolean).join(" ")} onClick={onClick}>
      <span className="settings-row-icon" aria-hidden="true">
        {icon}
      </span>
      <span className="settings-row-label">{label}</span>
      {children}
      <ChevronRight className="settings-row-chevron" size={16} aria-hidden="true" />
    </button>
  );
}

/** The "me" and "settings" pages of the dock. */
export function ProfilePage(props: ProfilePageProps) {
  const { page, reconnecting = false, auth, profile, lock } = props;
  const [open, set_open] = useState<Open>(null);
  const [notice, set_notice] = useState<"" | "password" | "security">("");
  const header = profile_header(page, reconnecting);
  const close = () => set_open(null);
  const user = auth.user;

  const me = (
    <>
      <section className="settings-section settings-profile-card">
        <div className="settings-profile-avatar">
          <UserAvatarImage avatarId={profile.profileAvatar} alt="当前头像" width={200} height={200} />
          <IconButton
            className="settings-profile-avatar-edit"
            shape="circle"
            label="修改头像"
            variant="secondary"
            onClick={() => set_open("avatar")}
          >
            <Pencil size={16} aria-hidden="true" />
          </IconButton>
        </div>
        <button
          type="button"
          className="settings-profile-name"
          title="修改昵称"
          aria-label={`修改昵称：${profile.profile.displayName}`}
          aria-haspopup="dialog"
          onClick={() => set_open("nickname")}
        >
          {profile.profile.displayName}
        </button>
        <button type="button" className="settings-profile-login-name" aria-label="修改登录账号" title="修改登录账号" onClick={() => set_open("login-name")}>
          {user.username ? <code>{user.username}</code> : "未设置登录账号"}
        </button>
        <button
          type="button"
          className="settings-profile-number"
          aria-label="复制登录号码"
          title={profile.copiedNumber ? "号码已复制" : "复制号码"}
          onClick={() => void profile.copyAccountNumber()}
        >
          <code>#{user.accountNumber}</code>
          <Check size={14} aria-hidden="true" className="settings-profile-copied" visibility={profile.copiedNumber ? "visible" : "hidden"} />
        </button>
      </section>
      <section className="settings-section">
        <ActionRow icon={<SmilePlus size={16} />} label="表情回应" onClick={() => set_open("reactions")} />
        <ActionRow
          icon={<KeyRound size={16} />}
          label="修改密码"
          onClick={() => {
            set_notice("");
            set_open("password");
          }}
        />
        <ActionRow
          icon={<ShieldQuestion size={16} />}
          label="密码保护"
          onClick={() => {
            set_notice("");
            set_open("security");
          }}
        />
        <ActionRow icon={<MonitorSmartphone size={16} />} label="管理登录设备" onClick={() => set_open("devices")} />
        <ActionRow icon={<LogOut size={16} />} label="退出登录" className="settings-logout" onClick={() => set_open("sign-out")} />
      </section>
    </>
  );

  const build = props.build ?? build_info;
  const checks_updates = version_row_enabled(build);
  const row = (name: SettingsRow): ReactNode => {
    switch (name) {
      case "version":
        return (
          <button
            key={name}
            type="button"
            className="settings-action-row settings-account-action settings-version-row"
            disabled={!checks_updates}
            title={checks_updates ? undefined : DEV_BUILD_TOOLTIP}
            onClick={() => window.dispatchEvent(new Event(UPDATE_CHECK_EVENT))}
          >
            <span className="settings-row-icon" aria-hidden="true">
              <Info size={16} />
            </span>
            <span className="settings-row-label">版本信息</span>
            <span className="settings-row-value">{build.resVersion}</span>
          </button>
        );
      case "theme":
        return (
          <div key={name} className="settings-row settings-theme-row">
            <span className="settings-row-label">色彩模式</span>
            <ThemeToggle variant="tabs" />
          </div>
        );
      case "notifications":
        return (
          <div key={name} className="settings-row-group">
            <NotificationSettingsRow model={props.notifications} />
            <NotificationPrivacyRows privacy={props.privacy} />
          </div>
        );
      case "sounds":
        return (
          <div key={name} className="settings-row">
            <span className="settings-row-icon" aria-hidden="true">
              <Volume2 size={16} />
            </span>
            <span className="settings-row-label">音效</span>
            <Switch
              checked={props.sound.soundEnabled}
              label="音效"
              title="控制发送、接收、删除及应用内通知音效，不影响系统通知声音"
              onCheckedChange={() => props.sound.setSoundEnabled(!props.sound.soundEnabled)}
            />
          </div>
        );
      case "send-key": {
        const on = props.sendKey.sendWithCtrlEnter;
        return (
          <div key={name} className="settings-row">
            <span className="settings-row-icon" aria-hidden="true">
              <Keyboard size={16} />
            </span>
            <span className="settings-row-label">Ctrl + Enter 发送消息</span>
            <Switch
              checked={on}
              label="Ctrl + Enter 发送消息"
              title={on ? "Ctrl + Enter 发送，Enter 换行" : "Enter 发送，Shift + Enter 换行"}
              onCheckedChange={() => props.sendKey.setSendWithCtrlEnter(!on)}
            />
          </div>
        );
      }
      case "file-receive":
        return <FileReceiveSwitch key={`${name}:${user.id}`} userId={user.id} />;
      case "capture-shortcut":
        return <ScreenshotShortcutSetting key={name} />;
      case "app-lock":
        return (
          <ActionRow key={name} icon={lock.settings.enabled ? <Lock size={16} className="settings-password-lock-enabled" /> : <LockOpen size={16} />} label="密码锁定" onClick={() => set_open("app-lock")}>
            {lock.settings.enabled && (
              <span className="settings-row-value">
                <span className="settings-tag">已开启</span>
                {lock.settings.minutes}分钟
              </span>
            )}
          </ActionRow>
        );
      case "data-cache":
        return <DataCacheRow key={`${name}:${user.id}`} cache={props.cache} />;
    }
  };

  return (
    <section className="account-page" aria-label={page === "me" ? "我" : "设置"}>
      {header.shown && (
        <header className={reconnecting ? "account-page-header is-reconnecting" : "account-page-header"}>
          {header.heading && <h2 className="account-page-title">设置</h2>}
          {reconnecting && <ReconnectingStatus />}
        </header>
      )}
      <div className="settings-content settings-profile-content">
        {page === "me" ? me : <section className="settings-section">{settings_rows({ shell: props.shell, touchOnly: props.touchOnly }).map(row)}</section>}
      </div>
      {open === "avatar" && (
        <AvatarEditor
          avatarId={profile.profileAvatar}
          currentAvatarId={profile.profileAvatar}
          onClose={close}
          onConfirm={async (value) => {
            await profile.saveAvatar(value);
            close();
          }}
        />
      )}
      {open === "nickname" && (
        <NameDialog title="修改昵称" initialName={profile.profile.displayName} selfProfileAccountNumber={user.accountNumber} onSave={profile.saveProfile} onClose={close} />
      )}
      {open === "login-name" && <LoginNameDialog session={{ sessionId: auth.sessionId, user }} onClose={close} />}
      {open === "reactions" && <ReactionOrderDialog key={user.id} userId={user.id} onClose={close} />}
      {open === "password" && (
        <PasswordChangeDialog
          onClose={close}
          onChanged={() => {
            close();
            set_notice("password");
          }}
        />
      )}
      {open === "security" && (
        <SecurityQuestionDialog
          onClose={close}
          onChanged={() => {
            close();
            set_notice("security");
          }}
        />
      )}
      {open === "devices" && <LoginDevicesDialog onClose={close} signOut={props.signOut} />}
      {open === "app-lock" && <AppLockDialog model={lock} onClose={close} />}
      <ConfirmDialog
        open={open === "sign-out"}
        tone="danger"
        title="退出登录"
        description="确定退出当前账号吗？"
        confirmText="退出登录"
        cancelText="取消"
        onConfirm={() => void props.signOut()}
        onCancel={close}
      />
      <ConfirmDialog
        open={notice !== ""}
        title="修改成功"
        description={notice === "password" ? "密码修改成功。" : "密码保护修改成功。"}
        confirmText="知道了"
        onConfirm={() => set_notice("")}
      />
    </section>
  );
}
