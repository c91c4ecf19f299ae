// Test page: the self sign-up dialog choosing among ?count= numbers (a reservation made here).
import "../../../shell/styles/index.css";
import { createRoot } from "react-dom/client";
import { SelfSignupDialog } from "../../../registration/SelfSignupDialog";

declare global {
  interface Window {
    __ready: boolean;
  }
}

const count = Number(new URLSearchParams(location.search).get("count") ?? "12");
const numbers = Array.from({ length: count }, (_, i) => String(2_000_100 + i * 7));

createRoot(document.getElementById("root")!).render(
  <SelfSignupDialog
    deps={{
      session_key: async () => "k".repeat(43),
      opener: () => ({ open: async () => ({ status: "choose", numbers, accountNumber: null, expiresAt: Date.now() + 600_000 }) }),
    }}
    onClose={() => undefined}
    onRegistered={() => undefined}
  />,
);
window.__ready = true;
