import type { ReactNode } from "react";
import { useEffect, useState } from "react";
import { DesktopFrame } from "../shell/chrome/DesktopFrame";
import { WINDOW_OPERATION_EVENT } from "./window-operations";

/**
 * The real desktop frame, whose window operations reach the gallery's fake shell and are counted,
 * around the content and a side column that is inert before any dialog opens.
 */
export function Frame({ children, aside = true }: { children: ReactNode; aside?: boolean }) {
  const [operations, set_operations] = useState(0);
  useEffect(() => {
    const count = () => set_operations((n) => n + 1);
    window.addEventListener(WINDOW_OPERATION_EVENT, count);
    return () => window.removeEventListener(WINDOW_OPERATION_EVENT, count);
  }, []);
  return (
    <DesktopFrame platform="desktop">
      {children}
      {aside && (
        <aside className="gallery-inert-column" data-testid="pre-inert" inert>
          <p>这一栏在打开对话框之前就是惰性的。</p>
          <p>
            窗口操作：<span data-testid="titlebar-count">{operations}</span>
          </p>
        </aside>
      )}
    </DesktopFrame>
  );
}
