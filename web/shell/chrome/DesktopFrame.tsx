// The frameless window's own title bar around everything the sign-in root shows.
import type { MouseEvent, ReactNode } from "react";
import { Minus, Square, X } from "lucide-react";
import { IconButton } from "../../ui/Button";
import { close, minimize, startDragging, toggleMaximize } from "../../bridge/native-bridge";

export interface DesktopFrameProps {
  platform: string;
  children?: ReactNode;
}

// Window operations are fire-and-forget: a refusal by the shell leaves the window as it is.
function run(operation: () => unknown): void {
  try {
    void Promise.resolve(operation()).catch(() => undefined);
  } catch {
    // As above.
  }
}

function on_titlebar_mouse_down(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  event.preventDefault();
  if (event.detail === 2) run(toggleMaximize);
  else if (event.detail === 1) run(startDragging);
}

// A press on a window button must not reach the title bar (no drag, no maximise on a double click).
function keep_from_titlebar(event: MouseEvent<HTMLElement>): void {
  event.stopPropagation();
}

export function DesktopFrame({ platform, children }: DesktopFrameProps) {
  if (platform !== "desktop") return <>{children}</>;
  return (
    <div className="desktop-app-frame">
      <header className="desktop-titlebar" onMouseDown={on_titlebar_mouse_down}>
        <div className="desktop-titlebar-brand">
          <img src="/favicon.ico" width={18} height={18} alt="" draggable={false} />
          <span>讯岚</span>
        </div>
        <div className="desktop-window-controls" onMouseDown={keep_from_titlebar} onDoubleClick={keep_from_titlebar}>
          <IconButton label="最小化" onClick={() => run(minimize)}>
            <Minus size={15} aria-hidden="true" />
          </IconButton>
          <IconButton label="最大化或还原" onClick={() => run(toggleMaximize)}>
            <Square size={13} aria-hidden="true" />
          </IconButton>
          <IconButton label="关闭" className="desktop-window-close" onClick={() => run(close)}>
            <X size={15} aria-hidden="true" />
          </IconButton>
        </div>
      </header>
      {children}
    </div>
  );
}
