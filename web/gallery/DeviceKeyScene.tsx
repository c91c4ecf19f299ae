// Review scene of the unreadable-device-key notice and its question. Never shipped.
import { DeviceKeyNotice } from "../shell/chat-shell/DeviceKeyNotice";
import { CREDENTIAL_STORE_UNREADABLE } from "../service/client/session-store";
import { Frame } from "./Frame";

export function DeviceKeyScene() {
  return (
    <Frame>
      <main className="gallery" data-testid="gallery">
        <DeviceKeyNotice text={CREDENTIAL_STORE_UNREADABLE} onClose={() => {}} onRenew={() => new Promise(() => {})} />
      </main>
    </Frame>
  );
}
