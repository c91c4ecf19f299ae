// Test helper for jsdom component tests: a React root in a fresh element of the document before
// each test, unmounted and removed after it.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface TestRoot {
  readonly host: HTMLElement;
  readonly root: Root;
}

export function use_test_root(): TestRoot {
  let host: HTMLElement | null = null;
  let root: Root | null = null;
  beforeEach(() => {
    host = document.createElement("div");
    document.body.appendChild(host);
    root = createRoot(host);
  });
  afterEach(() => {
    act(() => root?.unmount());
    host?.remove();
    host = root = null;
  });
  return {
    get host() {
      if (!host) throw new Error("no test is running");
      return host;
    },
    get root() {
      if (!root) throw new Error("no test is running");
      return root;
    },
  };
}

/** jsdom has the dialog element but not its methods: here opening and closing are the attribute. */
export function polyfill_dialogs(): void {
  HTMLDialogElement.prototype.show = function () {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.showModal = HTMLDialogElement.prototype.show;
  HTMLDialogElement.prototype.close = function () {
    this.removeAttribute("open");
  };
}
