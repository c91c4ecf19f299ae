// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { expect, it } from "vitest";
import type { MessageRecord } from "../model/records";
import { message } from "../model/test-records";
import { use_message_selection, type MessageSelection } from "./use-message-selection";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

it("follows the page's scope: a change ends the mode, a page that is not ready cannot open it", async () => {
  const loaded = [message({ id: "m1", seq: "1" }), message({ id: "m2", seq: "2" })];
  const resolve = (m: MessageRecord) => m;
  let selection!: MessageSelection;
  function Probe({ scope }: { scope: string | null }) {
    selection = use_message_selection(scope, loaded, resolve);
    return null;
  }
  const root = createRoot(document.createElement("div"));
  await act(async () => root.render(<Probe scope='["me","c1","1"]' />));
  await act(async () => selection.start(loaded[0]!));
  await act(async () => selection.toggle(loaded[1]!, true));
  expect(selection.items.map((m) => m.id)).toEqual(["m1", "m2"]);
  await act(async () => root.render(<Probe scope={null} />));
  expect(selection.current).toBe(false);
  await act(async () => selection.start(loaded[0]!));
  expect(selection.current).toBe(false);
  await act(async () => root.render(<Probe scope='["me","c2","1"]' />));
  await act(async () => selection.start(loaded[1]!));
  expect([...selection.ids]).toEqual(["m2"]);
  await act(async () => root.unmount());
});
