import { LockKeyhole } from "lucide-react";
import { useState, type FormEvent } from "react";
import { Button, Notice, TextInput } from "../../ui";
import { digits_only } from "./lock-settings";
import type { AppLock } from "./use-app-lock";

const message_of = (error: unknown, fallback: string): string => (error instanceof Error ? error.message : fallback);

/** What shows in place of the signed-in layout while the app is locked. */
export function LockScreen({ model, unreadCount }: { model: AppLock; unreadCount: number }) {
  const digits = model.settings.digits;
  const [pin, set_pin] = useState("");
  const [error, set_error] = useState("");
  const [busy, set_busy] = useState(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    set_error("");
    set_busy(true);
    try {
      await model.unlock(pin);
    } catch (failure) {
      set_error(message_of(failure, "解锁失败，请重试"));
      set_pin("");
    } finally {
      set_busy(false);
    }
  };
  return (
    <section className="password-lock-screen" aria-label="应用已锁定">
      <form className="password-lock-unlock" onSubmit={submit}>
        <LockKeyhole size={36} aria-hidden="true" className="password-lock-icon" />
        <h1>讯岚已锁定</h1>
        <p>输入 PIN，继续查看你的消息</p>
        <TextInput
          className="password-lock-input"
          type="password"
          inputMode="numeric"
          autoComplete="off"
          aria-label="解锁 PIN"
          maxLength={digits}
          placeholder={`${digits} 位数字 PIN`}
          value={pin}
          autoFocus
          onChange={(event) => set_pin(digits_only(event.target.value).slice(0, digits))}
        />
        {error !== "" && <Notice tone="danger">{error}</Notice>}
        <Button type="submit" loading={busy} disabled={pin.length !== digits}>
          解锁
        </Button>
        <p className="password-lock-status" role="status">
          {unreadCount > 0 ? `收到了${unreadCount}条消息` : "锁定期间仍可接收消息"}
        </p>
      </form>
    </section>
  );
}
