// The system file picker for resuming an upload: a hidden file input, opened once; `close`
// removes it and answers null. Automated drivers find it by `data-upload-picker`.

export interface FilePick {
  file: Promise<File | null>;
  close: () => void;
}

export function pick_file(): FilePick {
  const input = document.createElement("input");
  input.type = "file";
  input.hidden = true;
  input.dataset.uploadPicker = "";
  let settle!: (file: File | null) => void;
  const file = new Promise<File | null>((resolve) => (settle = resolve));
  const done = (value: File | null) => {
    input.remove();
    settle(value);
  };
  input.addEventListener("change", () => done(input.files?.[0] ?? null), { once: true });
  input.addEventListener("cancel", () => done(null), { once: true });
  document.body.append(input);
  input.click();
  return { file, close: () => done(null) };
}
