// Hands the message cache to the browser suite; the page has no shell, so it takes the browser store.
import * as cache from "../../cache/message-cache";

declare global {
  interface Window {
    messageCache: typeof cache;
  }
}

window.messageCache = cache;
document.title = "ready";
