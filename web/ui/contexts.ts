import { createContext, useContext } from "react";

/** True inside a dialog while it is busy: its buttons and inputs are disabled. */
export const BusyContext = createContext(false);

/** What a `Field` tells the input inside it. */
export type FieldBinding = { id: string; descriptionId: string | undefined; invalid: boolean };
export const FieldContext = createContext<FieldBinding | null>(null);

/** How many dialogs enclose the current element (0 at top level). */
export const ModalDepthContext = createContext(0);

export function useBusy(): boolean {
  return useContext(BusyContext);
}
