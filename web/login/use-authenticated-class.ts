import { useEffect } from "react";

const authenticated_class = "quorvin-authenticated";

/** "quorvin-authenticated" on the root and body while signed in; the earlier presence comes back at unmount. */
export function use_authenticated_class(signed_in: boolean): void {
  useEffect(() => {
    const targets = [document.documentElement, document.body];
    const before = targets.map((element) => element.classList.contains(authenticated_class));
    return () => targets.forEach((element, i) => element.classList.toggle(authenticated_class, before[i]));
  }, []);
  useEffect(() => {
    document.documentElement.classList.toggle(authenticated_class, signed_in);
    document.body.classList.toggle(authenticated_class, signed_in);
  }, [signed_in]);
}
