// Test page: the interface started in pop-up mode (?quorvin-notifications), over the fake shell
// that fake-shell-init.ts installs before this script.
import "../../../shell/styles/index.css";
import { bootstrap_app } from "../../../shell/bootstrap";

declare global {
  interface Window {
    __ready: boolean;
  }
}

document.documentElement.dataset.theme = new URLSearchParams(location.search).get("theme") ?? "light";
bootstrap_app("desktop", document.getElementById("root")!);
window.__ready = true;
