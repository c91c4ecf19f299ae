// @vitest-environment jsdom
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it, vi } from "vitest";
import { use_contact_remarks } from "./use-contact-remarks";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("has no remarks until the contacts query holds them, then follows it without fetching", async () => {
  const client = new QueryClient();
  const seen: string[] = [];
  function Probe() {
    seen.push(use_contact_remarks("me").get("u2") ?? "-");
    return null;
  }
  const host = document.createElement("div");
  const root = createRoot(host);
  await act(async () => root.render(<QueryClientProvider client={client}><Probe /></QueryClientProvider>));
  expect(client.getQueryState(["contacts", "me"])?.fetchStatus ?? "idle").toBe("idle");
  // The query cache notifies its observers on a later task, not at once.
  const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  await act(async () => void client.setQueryData(["contacts", "me"], [{ id: "u2", remark: "老同学" }]));
  await vi.waitFor(async () => {
    await settle();
    expect(seen.at(-1)).toBe("老同学");
  });
  await act(async () => void client.setQueryData(["contacts", "other"], [{ id: "u2", remark: "another account's" }]));
  await settle();
  expect(seen.at(-1)).toBe("老同学");
  expect(seen[0]).toBe("-");
  act(() => root.unmount());
});
