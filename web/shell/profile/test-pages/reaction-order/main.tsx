// Test page: the reaction order dialog of user "page-user"; `window.__order()` reads the stored order.
import "../../../styles/index.css";
import { createRoot } from "react-dom/client";
import { read_reaction_preferences } from "../../../../messages/model/reaction-preferences";
import { ReactionOrderDialog } from "../../ReactionOrderDialog";

declare global {
  interface Window {
    __ready: boolean;
    __order: () => string[];
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
window.__order = () => read_reaction_preferences("page-user").map((item) => item.emoji);

createRoot(document.getElementById("root")!).render(
  <main style={{ padding: 24 }}>
    <ReactionOrderDialog userId="page-user" onClose={() => {}} />
  </main>,
);
window.__ready = true;
