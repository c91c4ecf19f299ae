import { useEffect, useRef, useState } from "react";
import { Button, Field, Modal, ModalBody, Notice, StepSlider, TextInput } from "../../ui";
import {
  AUTO_LOCK_MINUTES,
  digits_only,
  is_valid_pin,
  lock_shortcut_available,
  type AppLockSettings,
} from "./lock-settings";
import { format_shortcut_label, recorded_shortcut } from "../../ui/shortcut-keys";
import { SettingSwitch } from "./SettingSwitch";
import type { AppLock } from "./use-app-lock";

const message_of = (error: unknown): string => (error instanceof Error ? error.message : "保存失败，请重试");

/** The app lock's settings: switch, PIN, auto-lock delay and the lock shortcut. */
export function AppLockDialog({ model, onClose }: { model: AppLock; onClose: () => void }) {
  const settings = model.settings;
  const has_pin = settings.hash !== "";
  const [pin, set_pin] = useState("");
  const [confirm, set_confirm] = useState("");
  const [error, set_error] = useState("");
  const [busy, set_busy] = useState(false);
  const [recording, set_recording] = useState(false);
  const saving = useRef(false);

  const check_boxes = (pin_required: boolean): boolean => {
    set_error("");
    if ((pin_required || pin !== "" || confirm !== "") && !is_valid_pin(pin)) {
      set_error("请输入 4 位或 6 位数字 PIN");
      return false;
    }
    if (pin !== confirm) {
      set_error("两次输入的 PIN 不一致");
      return false;
    }
    return true;
  };

  const save = async (next: AppLockSettings, new_pin?: string) => {
    if (saving.current) return;
    saving.current = true;
    set_error("");
    set_busy(true);
    try {
      await model.save(next, new_pin);
      if (new_pin) {
        set_pin("");
        set_confirm("");
      }
    } catch (failure) {
      set_error(message_of(failure));
    } finally {
      saving.current = false;
      set_busy(false);
    }
  };

  const toggle = (on: boolean) => {
    if (!on) return void save({ ...settings, enabled: false });
    if (!check_boxes(!has_pin)) return;
    void save({ ...settings, enabled: true }, pin === "" ? undefined : pin);
  };

  const confirm_blur = () => {
    if (!has_pin || (pin === "" && confirm === "")) return;
    if (check_boxes(false)) void save(settings, pin);
  };

  const index = AUTO_LOCK_MINUTES.indexOf(settings.minutes);
  // While recording every key press is taken before anything else sees it (Escape too, which
  // would otherwise close the dialog): Escape stops, a letter or digit with Ctrl, Alt or Meta is saved.
  const latest = useRef({ settings, save });
  latest.current = { settings, save };
  useEffect(() => {
    if (!recording) return;
    const take = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.key === "Escape") return set_recording(false);
      const shortcut = recorded_shortcut(event);
      if (!shortcut) return;
      set_recording(false);
      void latest.current.save({ ...latest.current.settings, shortcut });
    };
    window.addEventListener("keydown", take, true);
    return () => window.removeEventListener("keydown", take, true);
  }, [recording]);

  return (
    <Modal
      open
      className="password-lock-modal"
      title="密码锁定"
      description="锁屏后仍可接收消息，通知只显示未读数量。"
      busy={busy}
      onClose={onClose}
    >
      <ModalBody className="password-lock-fields">
        <section aria-label="开启密码锁定设置">
          <SettingSwitch label="开启密码锁定" checked={settings.enabled} onChange={toggle} />
          {error !== "" && <Notice tone="danger">{error}</Notice>}
        </section>
        <Field label={has_pin ? "新 PIN（留空保留当前密码）" : "解锁 PIN"}>
          <TextInput
            type="password"
            inputMode="numeric"
            autoComplete="new-password"
            maxLength={6}
            placeholder="4 位或 6 位数字"
            value={pin}
            onChange={(event) => set_pin(digits_only(event.target.value).slice(0, 6))}
          />
        </Field>
        <Field label="确认 PIN">
          <TextInput
            type="password"
            inputMode="numeric"
            autoComplete="new-password"
            maxLength={6}
            placeholder="再次输入 PIN"
            value={confirm}
            onChange={(event) => set_confirm(digits_only(event.target.value).slice(0, 6))}
            onBlur={confirm_blur}
          />
        </Field>
        <section className="password-lock-delay" aria-label="自动锁定时间">
          <h3>自动锁定</h3>
          <p>无焦点或操作 {settings.minutes} 分钟后</p>
          <StepSlider
            className="password-lock-slider"
            value={index}
            labels={AUTO_LOCK_MINUTES.map((minutes) => `${minutes}分钟`)}
            label="自动锁定时间"
            valueText={`${settings.minutes} 分钟`}
            onChange={(step) => {
              const minutes = AUTO_LOCK_MINUTES[step];
              if (minutes !== undefined) void save({ ...settings, minutes });
            }}
          />
        </section>
        {lock_shortcut_available() && (
          <section aria-label="锁定快捷键设置">
            <SettingSwitch
              label="启用立即锁定快捷键"
              checked={settings.shortcutEnabled}
              onChange={() => void save({ ...settings, shortcutEnabled: !settings.shortcutEnabled })}
            />
            <Field label="立即锁定快捷键">
              <Button
                variant="secondary"
                aria-label="设置立即锁定快捷键"
                data-lock-shortcut-recording={recording ? "true" : undefined}
                onClick={() => set_recording(true)}
                onBlur={() => set_recording(false)}
              >
                {recording ? "请按下快捷键…" : format_shortcut_label(settings.shortcut)}
              </Button>
            </Field>
          </section>
        )}
      </ModalBody>
    </Modal>
  );
}
