// A pin event inside the list: "<time> <actor>置顶了：<summary>", choosing it locates the message.
import { useLayoutEffect, useRef, useState } from "react";
import { quote_from_message } from "../compose/quote-draft";
import { format_pin_event_time } from "../model/conversation-time";
import { is_recalled, RECALLED_QUOTE_SUMMARY } from "../model/records";
import type { PinEvent } from "./pin-rules";

export function pin_event_text(event: PinEvent): string {
  const summary = is_recalled(event.message) ? RECALLED_QUOTE_SUMMARY : quote_from_message(event.message, "").summary;
  return `${event.actorName}置顶了：${summary}`;
}

export function PinEventNotice({ event, motionKey, locate, now }: { event: PinEvent; motionKey: string; locate: (event: PinEvent) => void; now?: number }) {
  const time = format_pin_event_time(event.createdAt, now);
  const text = pin_event_text(event);
  const text_ref = useRef<HTMLSpanElement>(null);
  const [cut, set_cut] = useState(false);
  useLayoutEffect(() => {
    const el = text_ref.current;
    if (el) set_cut(el.scrollWidth > el.clientWidth);
  }, [text]);
  return (
    <div className="message-row-frame pin-event-row" data-motion-key={motionKey} data-pin-event={event.id}>
      <button type="button" className="pin-event-notice" aria-label={`${time} ${text}，点击跳转到置顶消息`} title={cut ? `${time} ${text}` : undefined} onClick={() => locate(event)}>
        <span className="pin-event-time">{time}</span>
        <span ref={text_ref} className="pin-event-text">
          {text}
        </span>
      </button>
    </div>
  );
}
