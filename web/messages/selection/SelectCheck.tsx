// The check box a row shows in selection mode: "选择 <sender> 的消息，<day label>".
import { format_day_label } from "../model/conversation-time";
import type { MessageRecord } from "../model/records";

export interface RowSelection {
  ids: ReadonlySet<string>;
  busy: boolean;
  toggle: (message: MessageRecord, on: boolean) => void;
}

export const select_check_label = (sender: string, accepted_at: string, now?: number): string => {
  const day = format_day_label(accepted_at, now);
  return day ? `选择 ${sender} 的消息，${day}` : `选择 ${sender} 的消息`;
};

export interface SelectCheckProps {
  message: MessageRecord;
  name: string;
  checked: boolean;
  busy: boolean;
  onToggle: (message: MessageRecord, on: boolean) => void;
  now?: number;
}

export function SelectCheck({ message, name, checked, busy, onToggle, now }: SelectCheckProps) {
  return (
    <label className="message-select-check" data-checked={checked ? "" : undefined}>
      <input
        type="checkbox"
        checked={checked}
        disabled={busy}
        aria-label={select_check_label(name, message.acceptedAt, now)}
        onChange={(e) => onToggle(message, e.currentTarget.checked)}
      />
      <span className="message-select-box" aria-hidden="true" />
    </label>
  );
}
