import { useEffect, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { Scissors } from "lucide-react";
import { Button, Notice, Switch } from "../ui";
import { format_shortcut_label, recorded_shortcut } from "../ui/shortcut-keys";
import {
  apply_screenshot_shortcut,
  on_screenshot_shortcut_error,
  read_screenshot_shortcut_setting,
  screenshot_shortcut_error,
  write_screenshot_shortcut_setting,
  type ScreenshotShortcut,
} from "./screenshot-shortcut";

const failure_text = (error: unknown, fallback: string) => (typeof error === "string" ? error : fallback);

/** The capture-shortcut row: records a new combination and turns the shortcut on and off. */
export function ScreenshotShortcutSetting() {
  const [setting, set_setting] = useState<ScreenshotShortcut>(read_screenshot_shortcut_setting);
  const [busy, set_busy] = useState(false);
  const [recording, set_recording] = useState(false);
  const [error, set_error] = useState("");
  const shared_error = useSyncExternalStore(on_screenshot_shortcut_error, screenshot_shortcut_error);
  const button = useRef<HTMLButtonElement>(null);
  const recording_ref = useRef(false);
  const setting_ref = useRef(setting);
  setting_ref.current = setting;

  useEffect(
    () => () => {
      if (recording_ref.current) void apply_screenshot_shortcut(setting_ref.current).catch(() => {});
    },
    [],
  );

  // The button was disabled while the shortcut was released, which took its focus: it takes it back
  // once recording is drawn (enabled again), so the chord's keys reach it.
  useEffect(() => {
    if (recording) button.current?.focus();
  }, [recording]);

  const set_recording_flag = (on: boolean) => {
    recording_ref.current = on;
    set_recording(on);
  };
  const start = async () => {
    set_busy(true);
    try {
      await apply_screenshot_shortcut({ ...setting, enabled: false });
      set_recording_flag(true);
      set_error("");
    } catch {
      set_error("无法开始录制截屏快捷键，请重试");
    } finally {
      set_busy(false);
    }
  };
  const stop = () => {
    if (!recording_ref.current) return;
    set_recording_flag(false);
    void apply_screenshot_shortcut(setting_ref.current).catch(() => {});
  };
  const save = async (next: ScreenshotShortcut) => {
    const previous = setting_ref.current;
    set_busy(true);
    set_recording_flag(false);
    try {
      await apply_screenshot_shortcut(next);
      write_screenshot_shortcut_setting(next);
      set_setting(next);
      set_error("");
    } catch (failure) {
      void apply_screenshot_shortcut(previous).catch(() => {});
      set_error(failure_text(failure, "无法保存全局截屏快捷键，请检查本地存储权限后重试"));
    } finally {
      set_busy(false);
    }
  };
  const on_key_down = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording_ref.current) return;
    if (event.key === "Tab") {
      stop();
      return;
    }
    event.preventDefault();
    event.stopPropagation();
    if (event.key === "Escape") {
      stop();
      return;
    }
    if (event.nativeEvent.isComposing) return;
    const shortcut = recorded_shortcut(event);
    if (shortcut) void save({ enabled: setting_ref.current.enabled, shortcut });
  };

  const shown_error = error || shared_error;
  return (
    <div className="settings-action-row settings-theme-row screenshot-shortcut-row">
      <span className="settings-row-icon" aria-hidden="true">
        <Scissors size={16} />
      </span>
      <span className="settings-row-label">截屏快捷键</span>
      <Button
        ref={button}
        variant="secondary"
        size="small"
        aria-label="设置截屏快捷键"
        disabled={busy}
        data-screenshot-shortcut-recording={recording ? "" : undefined}
        onClick={() => {
          if (!recording_ref.current) void start();
        }}
        onKeyDown={on_key_down}
        onBlur={stop}
      >
        {busy ? "正在设置…" : recording ? "请按下快捷键…" : format_shortcut_label(setting.shortcut)}
      </Button>
      <Switch
        checked={setting.enabled}
        label="启用截屏快捷键"
        disabled={busy || recording}
        onCheckedChange={() => void save({ ...setting, enabled: !setting.enabled })}
      />
      {shown_error !== "" && (
        <Notice tone="danger" className="screenshot-shortcut-error">
          {shown_error}
        </Notice>
      )}
    </div>
  );
}
