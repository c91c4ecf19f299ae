import { StrictMode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { BrowserRouter } from "react-router";
import type { UpdateAdapter } from "../updates/UpdateNotice";
import { apply_screenshot_shortcut } from "../capture/screenshot-shortcut";
import { AppRoot } from "./AppRoot";
import { NotificationPopup } from "../notifications/NotificationPopup";
import { auto_hide_selector, dock_track_end, overlay_scrollbar_selectors, touch_auto_hide_selector } from "../ui/scrollbars/overlay-scrollbar-options";
import { OverlayScrollbars } from "../ui/scrollbars/OverlayScrollbars";
import { set_platform, type Platform } from "../bridge/platform";
import { extend_test_probe } from "../bridge/test-probe";
import { set_lan_peer_factory } from "../files/lan/lan-peers";
import type { LanPeerFactory } from "../files/lan/lan-ports";

// The shell's peer connections are needed only by direct transfers, never by the first screen:
// their module loads after the page has started.
const peer_connection_factory = () => import("../bridge/peer-connection").then((module) => module.peer_connection_factory());

export interface BootstrapOptions {
  updateAdapter?: UpdateAdapter;
}

/** True when the page address asks for the notification pop-up (any value, also an empty one). */
export function is_notification_popup(search: string): boolean {
  return new URLSearchParams(search).has("quorvin-notifications");
}

/** Starts the interface in `root`: the pop-up view alone, or the application. */
export function bootstrap_app(platform: Platform, root: HTMLElement, options: BootstrapOptions = {}): Root {
  set_platform(platform);
  const react_root = createRoot(root);
  if (is_notification_popup(location.search)) {
    react_root.render(<NotificationPopup />);
    return react_root;
  }
  apply_screenshot_shortcut().catch((error: unknown) => console.error("注册全局截屏快捷键失败", error));
  // Direct transfers use the engine's peer connections, else the shell's (its event types are
  // wider than the transfer manager reads).
  set_lan_peer_factory(peer_connection_factory as unknown as () => Promise<LanPeerFactory | null>);
  // The direct-transfer benchmark's bare loop runs on the same peer connections.
  extend_test_probe({ peerConnectionFactory: peer_connection_factory });
  react_root.render(
    <StrictMode>
      <OverlayScrollbars
        selector={overlay_scrollbar_selectors.join(", ")}
        autoHideSelector={auto_hide_selector}
        touchAutoHideSelector={touch_auto_hide_selector}
        verticalTrackEnd={dock_track_end}
      />
      <BrowserRouter>
        <AppRoot platform={platform} updateAdapter={options.updateAdapter} />
      </BrowserRouter>
    </StrictMode>,
  );
  return react_root;
}
