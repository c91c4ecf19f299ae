// Test page: the desktop frame over a recording fake of the shell's window operations.
import { createRoot } from "react-dom/client";
import { DesktopFrame } from "../../DesktopFrame";

const platform = new URLSearchParams(location.search).get("platform") ?? "desktop";
createRoot(document.getElementById("root")!).render(
  <DesktopFrame platform={platform}>
    <main className="frame-content">内容</main>
  </DesktopFrame>,
);
