import "./shell/styles/index.css";
import { bootstrap_app } from "./shell/bootstrap";
import { start_theme } from "./ui/theme/theme-store";

// Start-up measurements read this mark (bench/startup).
performance.mark("quorvin:first-script");

// The webview's own context menu never opens; views with a menu of their own handle the event.
document.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });

// The stored theme applies before the first render, so the page never flashes the other one.
start_theme();

const root = document.getElementById("root");
if (root) bootstrap_app("desktop", root, {});
