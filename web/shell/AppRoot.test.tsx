// @vitest-environment jsdom
import { act, useEffect } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";

const order = vi.hoisted(() => [] as string[]);
vi.mock(import("../login/LoginScreen"), () => ({
  LoginScreen: () => {
    useEffect(() => void order.push("restore started"), []);
    return <></>;
  },
}));
vi.mock(import("../updates/UpdateNotice"), () => ({ UpdateNotice: () => null }));
vi.mock(import("./chat-shell/lazy-chat-shell"), () => ({
  preload_chat_shell: () => {
    order.push("layout loading");
    return new Promise(() => {});
  },
}));
const { AppRoot } = await import("./AppRoot");

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("loads the signed-in layout's module only after the login screen has started its restore", async () => {
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<AppRoot platform="desktop" />));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
  expect(order).toEqual(["restore started", "layout loading"]);
  act(() => root.unmount());
});
