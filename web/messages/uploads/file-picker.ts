// The system file picker for resuming an upload: a hidden file input. `file` answers the first
// choice, or null when the picker was dismissed or closed. A dismissed input stays in the page
// until `close`: a file given to it later (an automated driver answers the dismissed dialog and
// then sets the input's files) goes to `on_late`. Drivers find it by `data-upload-picker`.

export interface FilePick {
  file: Promise<File | null>;
  close: () => void;
}

export function pick_file(on_late?: (file: File) => void): FilePick {
  const input = document.createElement("input");
  input.type = "file";
  input.hidden = true;
  input.dataset.uploadPicker = "";
  let settled = false;
  let settle!: (file: File | null) => void;
  const file = new Promise<File | null>((resolve) => (settle = resolve));
  const answer = (value: File | null) => {
    if (settled) return false;
    settled = true;
    settle(value);
    return true;
  };
  const close = () => {
    input.remove();
    answer(null);
  };
  input.addEventListener("change", () => {
    const chosen = input.files?.[0] ?? null;
    if (answer(chosen)) {
      input.remove();
      return;
    }
    if (chosen && input.isConnected) {
      input.remove();
      on_late?.(chosen);
    }
  });
  input.addEventListener("cancel", () => void answer(null));
  document.body.append(input);
  input.click();
  return { file, close };
}
