// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../../testing/test-root";
import { LONG_PRESS_MS } from "./bubble-rules";
import { MessageBubble, type MenuPoint } from "./MessageBubble";

const view = use_test_root();
let scroll_listeners = 0;
beforeEach(() => {
  vi.useFakeTimers();
  scroll_listeners = 0;
  const add = window.addEventListener.bind(window);
  const remove = window.removeEventListener.bind(window);
  vi.spyOn(window, "addEventListener").mockImplementation((type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions) => {
    if (type === "scroll") scroll_listeners += 1;
    add(type, listener, options);
  });
  vi.spyOn(window, "removeEventListener").mockImplementation((type: string, listener: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions) => {
    if (type === "scroll") scroll_listeners -= 1;
    remove(type, listener, options);
  });
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function touch(target: Element, type: "touchstart" | "touchend", x = 10, y = 10) {
  const event = new Event(type, { bubbles: true }) as Event & { touches: { clientX: number; clientY: number }[] };
  Object.defineProperty(event, "touches", { value: type === "touchend" ? [] : [{ clientX: x, clientY: y }] });
  act(() => void target.dispatchEvent(event));
}

describe("message bubble touch press", () => {
  it("watches scrolls only while a press is pending, and a scroll or blur ends the press", () => {
    const opened: MenuPoint[] = [];
    act(() =>
      view.root.render(
        <>
          {Array.from({ length: 50 }, (_, i) => (
            <MessageBubble key={i} onOpenMenu={(p) => opened.push(p)}>
              第 {i} 条
            </MessageBubble>
          ))}
        </>,
      ),
    );
    // Fifty bubbles at rest: no window listener runs on a scroll.
    expect(scroll_listeners).toBe(0);
    const bubble = view.host.querySelectorAll(".message-bubble")[3]!;

    touch(bubble, "touchstart", 40, 60);
    expect(scroll_listeners).toBe(1);
    act(() => void window.dispatchEvent(new Event("scroll")));
    expect(scroll_listeners).toBe(0);
    act(() => vi.advanceTimersByTime(LONG_PRESS_MS + 10));
    expect(opened).toEqual([]);

    touch(bubble, "touchstart", 40, 60);
    act(() => void window.dispatchEvent(new Event("blur")));
    act(() => vi.advanceTimersByTime(LONG_PRESS_MS + 10));
    expect([opened, scroll_listeners]).toEqual([[], 0]);

    // Held still, the press opens the menu at the touch point and stops watching.
    touch(bubble, "touchstart", 40, 60);
    act(() => vi.advanceTimersByTime(LONG_PRESS_MS + 10));
    expect([opened, scroll_listeners]).toEqual([[{ x: 40, y: 60 }], 0]);

    // A released press and an unmount leave nothing behind.
    touch(bubble, "touchstart", 40, 60);
    touch(bubble, "touchend");
    expect(scroll_listeners).toBe(0);
    touch(bubble, "touchstart", 40, 60);
    act(() => view.root.render(<></>));
    expect(scroll_listeners).toBe(0);
    act(() => vi.advanceTimersByTime(LONG_PRESS_MS + 10));
    expect(opened).toHaveLength(1);
  });
});
