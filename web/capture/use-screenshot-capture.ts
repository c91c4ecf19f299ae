// The composer's screen capture: the capture action, and the receiver of captures started by the
// global shortcut for the open conversation. Both put the PNG into that conversation's draft.
// Outside the desktop shell neither does anything.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { invoke, listen, type NativeEvent, type UnlistenFn } from "../bridge/native-bridge";
import { is_native_shell } from "../bridge/platform";
import { uuid_v4 } from "../bridge/uuid";
import { use_busy_token } from "../files/use-busy-token";

export interface ScreenshotDrafts {
  add(conversationId: string, files: readonly File[]): unknown;
  notice(conversationId: string, text: string): void;
}

export interface ScreenshotEvent {
  id: string;
  token: string;
  conversationId: string;
  hasImage: boolean;
  error?: string | null;
}

export const CAPTURE_FAILED = "截屏失败，请检查屏幕访问权限后重试";
export const TAKE_FAILED = "无法添加截图，图片仍可从剪贴板手动粘贴";
export const RECEIVER_FAILED = "连接全局截屏接收器失败，截图仅保留在剪贴板";
/** Lets the composer's menu close before the screen is captured. */
export const CAPTURE_DELAY_MS = 150;

/** "截图-<ms>.png" holding the shell's PNG. */
export function screenshot_file(bytes: ArrayBuffer, now = Date.now()): File {
  return new File([bytes], `截图-${now}.png`, { type: "image/png", lastModified: now });
}

const is_image = (bytes: unknown): bytes is ArrayBuffer => bytes instanceof ArrayBuffer && bytes.byteLength > 0;
const failure_text = (error: unknown, fallback: string) => (typeof error === "string" ? error : fallback);

export function use_screenshot_capture(
  conversationId: string,
  disabled: boolean,
  drafts: ScreenshotDrafts,
  textField: RefObject<HTMLElement | null>,
): { capture: () => Promise<void>; capturing: boolean } {
  const [capturing, set_capturing] = useState(false);
  const acquire = use_busy_token();
  const live = useRef({ conversationId, disabled, drafts });
  live.current = { conversationId, disabled, drafts };
  const mounted = useRef(true);
  // The action's run and a tracked shortcut capture; either holds the action back.
  const action_running = useRef(false);
  const shortcut_running = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const field_of = (conversation: string) => {
    const field = textField.current;
    return field && field.dataset.conversation === conversation ? field : null;
  };

  const capture = useCallback(async () => {
    const start = live.current;
    if (!is_native_shell() || start.disabled || !start.conversationId || action_running.current || shortcut_running.current) return;
    const conversation = start.conversationId;
    action_running.current = true;
    set_capturing(true);
    const release = acquire();
    const current = () => mounted.current && !live.current.disabled;
    try {
      await new Promise((resolve) => setTimeout(resolve, CAPTURE_DELAY_MS));
      if (!current()) return;
      const bytes = await invoke<ArrayBuffer>("capture_screenshot");
      if (!current() || !is_image(bytes)) return;
      await live.current.drafts.add(conversation, [screenshot_file(bytes)]);
    } catch (error) {
      if (current()) live.current.drafts.notice(conversation, failure_text(error, CAPTURE_FAILED));
    } finally {
      release();
      action_running.current = false;
      if (mounted.current) {
        set_capturing(false);
        requestAnimationFrame(() => {
          if (mounted.current && !live.current.disabled) field_of(conversation)?.focus();
        });
      }
    }
    // textField is a ref, read when it is needed.
  }, [acquire]);

  useEffect(() => {
    if (!is_native_shell() || disabled || !conversationId) return;
    const token = uuid_v4();
    let active = true;
    let tracked: { id: string; release: () => void } | null = null;
    const unlisteners: UnlistenFn[] = [];
    const remove_listeners = () => {
      for (const unlisten of unlisteners.splice(0)) unlisten();
    };
    const clear_inbox = () => void invoke("set_screenshot_inbox", { token, conversationId: null }).catch(() => {});
    const ours = (payload: ScreenshotEvent | null | undefined): payload is ScreenshotEvent =>
      active &&
      payload != null &&
      payload.token === token &&
      payload.conversationId === conversationId &&
      !live.current.disabled &&
      live.current.conversationId === conversationId;
    const stop_tracking = () => {
      tracked?.release();
      tracked = null;
      shortcut_running.current = false;
      set_capturing(false);
    };

    const on_started = ({ payload }: NativeEvent<ScreenshotEvent>) => {
      if (!ours(payload) || tracked) return;
      shortcut_running.current = true;
      set_capturing(true);
      tracked = { id: payload.id, release: acquire() };
    };
    const on_finished = async ({ payload }: NativeEvent<ScreenshotEvent>) => {
      if (!ours(payload) || tracked?.id !== payload.id) return;
      try {
        if (payload.error) live.current.drafts.notice(conversationId, payload.error);
        if (payload.hasImage) {
          const bytes = await invoke<ArrayBuffer>("take_pending_screenshot", { id: payload.id, token });
          if (ours(payload) && is_image(bytes)) await live.current.drafts.add(conversationId, [screenshot_file(bytes)]);
        }
      } catch (error) {
        if (ours(payload)) live.current.drafts.notice(conversationId, failure_text(error, TAKE_FAILED));
      } finally {
        tracked?.release();
        tracked = null;
        if (active) {
          shortcut_running.current = false;
          set_capturing(false);
          if (document.hasFocus()) field_of(conversationId)?.focus();
        }
      }
    };

    void (async () => {
      try {
        unlisteners.push(await listen<ScreenshotEvent>("screenshot-started", on_started));
        if (!active) return remove_listeners();
        unlisteners.push(await listen<ScreenshotEvent>("screenshot-finished", (event) => void on_finished(event)));
        if (!active) return remove_listeners();
        // Only now may the shell hand this composer a capture: both listeners are in place.
        await invoke("set_screenshot_inbox", { token, conversationId });
        if (!active) clear_inbox();
      } catch (error) {
        remove_listeners();
        clear_inbox();
        if (active) console.error(RECEIVER_FAILED, error);
      }
    })();

    return () => {
      active = false;
      remove_listeners();
      if (tracked) stop_tracking();
      clear_inbox();
    };
  }, [conversationId, disabled, acquire]);

  return { capture, capturing };
}
