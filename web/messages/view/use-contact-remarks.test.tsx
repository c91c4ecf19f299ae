// @vitest-environment jsdom
import { QueryClient, QueryClientProvider, useQuery } from "@tanstack/react-query";
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { contacts_key, contacts_query } from "../contacts/contacts-query";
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

describe("beside a view that reads the contacts", () => {
  use_signed_in_session();

  it("an invalidation refetches them with the query's own function, whatever mounted last", async () => {
    let remark = "老同学";
    const { calls } = install_fake_fetch(() => json_reply(200, { contacts: [{ id: "u2", displayName: "李四", accountNumber: "20002", avatarId: 1, online: false, remark }] }));
    const client = new QueryClient();
    const seen: string[] = [];
    function Reader() {
      const query = useQuery(contacts_query("me"), client);
      return <span data-error={query.isError ? "true" : "false"} />;
    }
    function Probe() {
      seen.push(use_contact_remarks("me").get("u2") ?? "-");
      return null;
    }
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<QueryClientProvider client={client}><Reader /><Probe /></QueryClientProvider>));
    await vi.waitFor(() => expect(seen.at(-1)).toBe("老同学"));
    remark = "同事";
    await act(async () => void (await client.invalidateQueries({ queryKey: contacts_key("me") })));
    await vi.waitFor(() => expect(seen.at(-1)).toBe("同事"));
    expect(host.querySelector("span")?.dataset.error).toBe("false");
    expect(calls).toHaveLength(2);
    act(() => root.unmount());
  });
});
