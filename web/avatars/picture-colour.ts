// Reads a picture's dominant colour in the page: loaded anew with crossOrigin "anonymous" (a
// picture of another origin without CORS then fails to load or taints the canvas, and gets no
// colour), drawn at 24 × 24 and read back. Kept per address, 256 at most; one read per address
// at a time.
import { LruMap } from "./avatar-cache";
import { COLOUR_SIDE, dominant_colour } from "./dominant-colour";

export const COLOURS_KEPT = 256;
const colours = new LruMap<string, string | null>(COLOURS_KEPT);
const reading = new Map<string, Promise<string | null>>();

function load_picture(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.crossOrigin = "anonymous";
    image.decoding = "async";
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = src;
  });
}

function read_colour(image: HTMLImageElement): string | null {
  try {
    const canvas = document.createElement("canvas");
    canvas.width = COLOUR_SIDE;
    canvas.height = COLOUR_SIDE;
    const context = canvas.getContext("2d", { willReadFrequently: true });
    if (!context) return null;
    context.drawImage(image, 0, 0, COLOUR_SIDE, COLOUR_SIDE);
    return dominant_colour(context.getImageData(0, 0, COLOUR_SIDE, COLOUR_SIDE));
  } catch {
    // A tainted canvas refuses the read: no colour.
    return null;
  }
}

/** The picture's dominant colour as "rgb(r, g, b)", or null when it cannot be read. Never rejects. */
export function picture_colour(src: string): Promise<string | null> {
  if (colours.has(src)) return Promise.resolve(colours.get(src)!);
  const running = reading.get(src);
  if (running) return running;
  const read = load_picture(src)
    .then((image) => (image ? read_colour(image) : null))
    .catch(() => null)
    .then((colour) => {
      colours.set(src, colour);
      reading.delete(src);
      return colour;
    });
  reading.set(src, read);
  return read;
}

/** The colour already known for an address (undefined when not read yet). */
export const known_picture_colour = (src: string): string | null | undefined => (colours.has(src) ? colours.peek(src) : undefined);
