// Test page: the avatar editor of ?kind= (user or group) with ?avatar= as the avatar in use.
// `window.__pick(spec)` picks a generated picture as the file input would; confirmed values
// collect in `window.__confirmed`.
import "../../../styles/index.css";
import { createRoot } from "react-dom/client";
import { AvatarEditor } from "../../../avatar-editor/AvatarEditor";

interface PictureSpec {
  width: number;
  height: number;
  /** A CSS colour, or "transparent" for a picture without any opaque pixel. */
  fill: string;
  /** The right half's colour, when it differs. */
  right?: string;
  /** A darker band across the middle. */
  band?: boolean;
  type?: "image/png" | "image/jpeg";
}

declare global {
  interface Window {
    __ready: boolean;
    __confirmed: (number | string)[];
    __pick: (spec: PictureSpec) => Promise<void>;
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
const kind = query.get("kind") === "group" ? "group" : "user";
const avatar = Number(query.get("avatar") ?? "3");
window.__confirmed = [];

window.__pick = async (spec) => {
  const canvas = document.createElement("canvas");
  canvas.width = spec.width;
  canvas.height = spec.height;
  const context = canvas.getContext("2d")!;
  if (spec.fill !== "transparent") {
    context.fillStyle = spec.fill;
    context.fillRect(0, 0, spec.width, spec.height);
    if (spec.right) {
      context.fillStyle = spec.right;
      context.fillRect(spec.width / 2, 0, spec.width / 2, spec.height);
    }
  }
  if (spec.band) {
    context.fillStyle = "rgb(0 0 0 / 25%)";
    context.fillRect(0, spec.height * 0.45, spec.width, spec.height * 0.1);
  }
  const type = spec.type ?? "image/png";
  const blob = await new Promise<Blob>((resolve) => canvas.toBlob((made) => resolve(made!), type, 0.95));
  const transfer = new DataTransfer();
  transfer.items.add(new File([blob], type === "image/png" ? "picture.png" : "picture.jpg", { type }));
  const input = document.querySelector<HTMLInputElement>("input[type=file]")!;
  input.files = transfer.files;
  input.dispatchEvent(new Event("change", { bubbles: true }));
};

createRoot(document.getElementById("root")!).render(
  <main style={{ padding: 24 }}>
    <AvatarEditor
      kind={kind}
      avatarId={avatar}
      currentAvatarId={avatar}
      onClose={() => {}}
      onConfirm={async (value) => {
        window.__confirmed.push(value);
      }}
    />
  </main>,
);
window.__ready = true;
