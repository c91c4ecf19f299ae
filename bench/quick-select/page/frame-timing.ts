// Times every animation-frame callback the page runs (the gesture's frame work), so that the
// benchmark adds up script time rather than the wait between frames. Imported before the page.
declare global {
  interface Window {
    __frameScriptMs?: number;
  }
}

const original = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback: FrameRequestCallback) =>
  original((time) => {
    const start = performance.now();
    try {
      callback(time);
    } finally {
      window.__frameScriptMs = (window.__frameScriptMs ?? 0) + performance.now() - start;
    }
  });

export {};
