// Times every animation-frame callback and every scroll listener the page runs (the gesture's
// frame work, the range button's measuring), so that the benchmark adds up script time rather
// than the wait between frames. Imported before the page.
declare global {
  interface Window {
    __frameScriptMs?: number;
  }
}

function timed<A extends unknown[]>(run: (...args: A) => void, ...args: A): void {
  const start = performance.now();
  try {
    run(...args);
  } finally {
    window.__frameScriptMs = (window.__frameScriptMs ?? 0) + performance.now() - start;
  }
}

const original = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback: FrameRequestCallback) => original((time) => timed(callback, time));

// Scroll listeners: the same function wrapped once, so that removing it still works.
const wrapped = new WeakMap<EventListenerOrEventListenerObject, EventListener>();
const add = EventTarget.prototype.addEventListener;
const remove = EventTarget.prototype.removeEventListener;
const wrapper_of = (listener: EventListenerOrEventListenerObject): EventListener => {
  let w = wrapped.get(listener);
  if (!w) {
    w = function (this: EventTarget, event: Event) {
      timed(() => (typeof listener === "function" ? listener.call(this, event) : listener.handleEvent(event)));
    };
    wrapped.set(listener, w);
  }
  return w;
};
EventTarget.prototype.addEventListener = function (type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions) {
  add.call(this, type, type === "scroll" && listener ? wrapper_of(listener) : listener, options);
};
EventTarget.prototype.removeEventListener = function (type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | EventListenerOptions) {
  remove.call(this, type, type === "scroll" && listener ? (wrapped.get(listener) ?? listener) : listener, options);
};

export {};
