import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./shell/App";
import "./shell/styles/index.css";
import { start_theme } from "./shell/theme/theme-store";

// Start-up measurements read this mark (bench/startup).
performance.mark("quorvin:first-script");

// The stored theme applies before the first render, so the page never flashes the other one.
start_theme();

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
