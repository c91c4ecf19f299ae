// Records the window operations the frame asks for, in order.
declare global {
  interface Window {
    window_calls: string[];
  }
}
window.window_calls = [];
const record = (name: string) => () => {
  window.window_calls.push(name);
  return Promise.resolve();
};
export const minimize = record("minimize");
export const toggleMaximize = record("toggleMaximize");
export const startDragging = record("startDragging");
export const close = record("close");
export function invoke(): Promise<never> {
  return Promise.reject("no shell on this page");
}
