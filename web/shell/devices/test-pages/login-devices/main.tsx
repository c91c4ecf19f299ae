// Test page: signs in to the stand-in named by ?service= as ?account= / ?password= and offers
// the login-devices dialog behind a button; `window.__signOuts` counts the sign-out sequence.
import "../../../styles/index.css";
import { useState } from "react";
import { createRoot } from "react-dom/client";
import { fresh_proof, sign_in, sign_out, type AuthSession } from "../../../../service/client/auth";
import { set_service_base_url } from "../../../../service/client/config";
import { LoginDevicesDialog } from "../../LoginDevicesDialog";

declare global {
  interface Window {
    __ready: boolean;
    __session: AuthSession;
    __signOuts: number;
  }
}

const query = new URLSearchParams(location.search);
document.documentElement.dataset.theme = query.get("theme") ?? "light";
set_service_base_url(query.get("service") ?? "http://127.0.0.1:9");
window.__signOuts = 0;

function Page() {
  const [open, set_open] = useState(query.has("open"));
  return (
    <main style={{ padding: 24 }}>
      <button type="button" onClick={() => set_open(true)}>
        管理登录设备
      </button>
      {open && (
        <LoginDevicesDialog
          onClose={() => set_open(false)}
          signOut={async () => {
            window.__signOuts += 1;
            await sign_out();
            set_open(false);
          }}
        />
      )}
    </main>
  );
}

async function start(): Promise<void> {
  window.__session = await sign_in({
    account: query.get("account") ?? "10001",
    password: query.get("password") ?? "demo-password-1",
    deviceName: query.get("device") ?? "Linux (测试页)",
    platform: "LINUX",
    proof: await fresh_proof(),
  });
  createRoot(document.getElementById("root")!).render(<Page />);
  window.__ready = true;
}

void start();
