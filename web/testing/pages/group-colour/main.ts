// Test page: the dominant colour of group pictures, read by the page's own loader.
import { picture_colour } from "../../../avatars/picture-colour";

declare global {
  interface Window {
    __ready: boolean;
    __colour: (src: string) => Promise<string | null>;
    __errors: string[];
  }
}

window.__errors = [];
window.addEventListener("error", (event) => window.__errors.push(String(event.message)));
window.addEventListener("unhandledrejection", (event) => window.__errors.push(String(event.reason)));
window.__colour = picture_colour;
window.__ready = true;
