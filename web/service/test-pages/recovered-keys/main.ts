// Hands the key-store modules to the browser suite.
import * as base64url from "../../client/base64url";
import * as recovered from "../../keys/recovered-keys";
import * as x25519 from "../../keys/x25519";

declare global {
  interface Window {
    keys: { base64url: typeof base64url; recovered: typeof recovered; x25519: typeof x25519 };
  }
}

window.keys = { base64url, recovered, x25519 };
document.title = "ready";
