import { useEffect, useRef, useState, type KeyboardEvent, type PointerEvent } from "react";
import { GripVertical, SmilePlus } from "lucide-react";
import { keyed_reaction_move, move_reaction, toggle_reaction_enabled, use_reaction_preferences } from "../../messages/model/reaction-preferences";
import { ReactionNames } from "../../messages/model/reactions";
import { Modal, Switch } from "../../ui";
import { drop_target, DRAG_THRESHOLD, edge_scroll } from "./profile-rules";

interface Drag {
  pointer: number;
  emoji: string;
  startY: number;
  y: number;
  moving: boolean;
  /** The emoji to drop before, or null for the end. */
  target: string | null;
}

/** Turns reaction emoji on and off and orders them, by handle keys or by dragging the handle. */
export function ReactionOrderDialog({ userId, onClose }: { userId: string; onClose: () => void }) {
  const list = use_reaction_preferences(userId);
  const [drag, set_drag] = useState<Drag | null>(null);
  const drag_ref = useRef<Drag | null>(null);
  const list_ref = useRef<HTMLOListElement>(null);
  const handles = useRef(new Map<string, HTMLSpanElement>());
  const refocus = useRef<string | null>(null);

  const update = (next: Drag | null) => {
    drag_ref.current = next;
    set_drag(next);
  };
  const target_at = (y: number): string | null => {
    const items = [...(list_ref.current?.querySelectorAll<HTMLElement>("[data-emoji]") ?? [])].map((item) => {
      const box = item.getBoundingClientRect();
      return { key: item.dataset.emoji!, top: box.top, height: box.height };
    });
    return drop_target(items, y);
  };

  // While an emoji moves: scroll near the list's edges and follow the drop target every frame.
  const moving = drag?.moving ?? false;
  useEffect(() => {
    if (!moving) return;
    let frame = 0;
    const step = () => {
      const running = drag_ref.current;
      const element = list_ref.current;
      if (!running?.moving || !element) return;
      const box = element.getBoundingClientRect();
      element.scrollTop += edge_scroll(running.y, box);
      const target = target_at(running.y);
      if (target !== running.target) update({ ...running, target });
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [moving]);

  useEffect(() => {
    const end = () => update(null);
    window.addEventListener("blur", end);
    return () => window.removeEventListener("blur", end);
  }, []);

  useEffect(() => {
    if (refocus.current === null) return;
    handles.current.get(refocus.current)?.focus();
    refocus.current = null;
  });

  const on_key_down = (emoji: string, event: KeyboardEvent<HTMLSpanElement>) => {
    if (event.key !== "ArrowUp" && event.key !== "ArrowDown") return;
    event.preventDefault();
    const move = keyed_reaction_move(list, emoji, event.key);
    if (!move) return;
    refocus.current = emoji;
    move_reaction(userId, emoji, move.before);
  };
  const on_pointer_down = (emoji: string, event: PointerEvent<HTMLSpanElement>) => {
    if (event.button !== 0 || !event.isPrimary || drag_ref.current) return;
    event.currentTarget.setPointerCapture?.(event.pointerId);
    update({ pointer: event.pointerId, emoji, startY: event.clientY, y: event.clientY, moving: false, target: null });
  };
  const on_pointer_move = (event: PointerEvent<HTMLSpanElement>) => {
    const running = drag_ref.current;
    if (!running || running.pointer !== event.pointerId) return;
    const moving_now = running.moving || Math.abs(event.clientY - running.startY) >= DRAG_THRESHOLD;
    const next = { ...running, y: event.clientY, moving: moving_now };
    drag_ref.current = next;
    if (moving_now !== running.moving) update({ ...next, target: target_at(event.clientY) });
  };
  const on_pointer_up = (event: PointerEvent<HTMLSpanElement>) => {
    const running = drag_ref.current;
    if (!running || running.pointer !== event.pointerId) return;
    update(null);
    if (running.moving) move_reaction(userId, running.emoji, target_at(event.clientY));
  };
  const on_pointer_end = (event: PointerEvent<HTMLSpanElement>) => {
    if (drag_ref.current?.pointer === event.pointerId) update(null);
  };

  const last = list[list.length - 1]?.emoji;
  return (
    <Modal
      title="表情回应"
      icon={<SmilePlus size={20} aria-hidden="true" />}
      description="开启的表情会显示在表情条中。拖动左侧把手调整顺序。"
      className="reaction-order-modal"
      onClose={onClose}
    >
      <ol ref={list_ref} className="reaction-preference-list" aria-label="表情顺序">
        {list.map(({ emoji, enabled }) => {
          const name = ReactionNames[emoji];
          const marks = drag?.moving
            ? [
                drag.emoji === emoji ? "is-moving" : "",
                drag.target === emoji ? "is-drop-before" : "",
                drag.target === null && emoji === last ? "is-drop-after" : "",
              ]
            : [];
          return (
            <li key={emoji} data-emoji={emoji} className={["reaction-preference-item", ...marks].filter(Boolean).join(" ")}>
              <span
                ref={(element) => {
                  if (element) handles.current.set(emoji, element);
                  else handles.current.delete(emoji);
                }}
                className="reaction-order-handle"
                role="button"
                tabIndex={0}
                aria-label={`调整${name}顺序`}
                title="拖动排序，或按上下方向键移动"
                onKeyDown={(event) => on_key_down(emoji, event)}
                onPointerDown={(event) => on_pointer_down(emoji, event)}
                onPointerMove={on_pointer_move}
                onPointerUp={on_pointer_up}
                onPointerCancel={on_pointer_end}
                onLostPointerCapture={on_pointer_end}
              >
                <GripVertical size={16} aria-hidden="true" />
              </span>
              <span className="reaction-preference-emoji" aria-hidden="true">
                {emoji}
              </span>
              <span className="reaction-preference-name">{name}</span>
              <Switch checked={enabled} label={name} onCheckedChange={() => toggle_reaction_enabled(userId, emoji)} />
            </li>
          );
        })}
      </ol>
    </Modal>
  );
}
