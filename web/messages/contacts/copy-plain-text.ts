// Copying a short text (a name, a number): through the clipboard interface when there is one,
// else through a hidden text field and the page's copy command.
import { copy_text } from "../../files/copy-adapters";
import { is_native_shell } from "../../bridge/platform";

export async function copy_plain_text(text: string, doc: Document = document): Promise<void> {
  if (is_native_shell()) return copy_text(text);
  const clipboard = doc.defaultView?.navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === "function") return clipboard.writeText(text);
  const field = doc.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.position = "fixed";
  field.style.opacity = "0";
  doc.body.appendChild(field);
  try {
    field.select();
    if (!doc.execCommand("copy")) throw new Error("copy refused");
  } finally {
    field.remove();
  }
}
