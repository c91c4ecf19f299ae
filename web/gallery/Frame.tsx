import type { ReactNode } from "react";
import { useState } from "react";
import { Minus, Square, X } from "lucide-react";

/**
 * A stand-in for the desktop frame: a title bar with window buttons that count their clicks,
 * the content, and a side column that is inert before any dialog opens.
 */
export function Frame({ children }: { children: ReactNode }) {
  const [clicks, set_clicks] = useState(0);
  const count = () => set_clicks((n) => n + 1);
  return (
    <div className="desktop-app-frame">
      <header className="desktop-titlebar">
        <span className="gallery-brand">
          <img src="/icon-192.png" alt="" width={18} height={18} />
          讯岚
        </span>
        <span className="gallery-titlebar-count" data-testid="titlebar-count">
          {clicks}
        </span>
        <div className="gallery-window-controls">
          <button type="button" aria-label="最小化" onClick={count}>
            <Minus size={14} aria-hidden="true" />
          </button>
          <button type="button" aria-label="最大化" onClick={count}>
            <Square size={12} aria-hidden="true" />
          </button>
          <button type="button" aria-label="关闭窗口" className="gallery-window-close" onClick={count}>
            <X size={15} aria-hidden="true" />
          </button>
        </div>
      </header>
      {children}
      <aside className="gallery-inert-column" data-testid="pre-inert" inert>
        这一栏在打开对话框之前就是惰性的。
      </aside>
    </div>
  );
}
