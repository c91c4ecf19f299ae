// Hands the key-store modules to the browser suite.
import * as base64url from "../../base64url";
import * as recovered from "../../recovered-keys";
import * as x25519 from "../../x25519";

declare global {
  interface Window {
    keys: { base64url: typeof base64url; recovered: typeof recovered; x25519: typeof x25519 };
  }
}

window.keys = { base64url, recovered, x25519 };
document.title = "ready";
