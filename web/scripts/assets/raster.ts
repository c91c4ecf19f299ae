import { Resvg } from "@resvg/resvg-js";
import jpeg from "jpeg-js";

/** Renders an SVG to a PNG of the given edge length. */
export function svg_to_png(svg: string, size: number): Uint8Array {
  const image = new Resvg(svg, { fitTo: { mode: "width", value: size }, font: { loadSystemFonts: false } }).render();
  return new Uint8Array(image.asPng());
}

/** Renders an opaque SVG to a baseline JPEG. */
export function svg_to_jpeg(svg: string, size: number, quality: number): Uint8Array {
  const image = new Resvg(svg, {
    fitTo: { mode: "width", value: size },
    background: "#ffffff",
    font: { loadSystemFonts: false },
  }).render();
  const encoded = jpeg.encode({ data: Buffer.from(image.pixels), width: image.width, height: image.height }, quality);
  return new Uint8Array(encoded.data);
}

/** An ICO file whose entries are PNG images (one per size), as current systems read them. */
export function png_icon_file(images: readonly { size: number; png: Uint8Array }[]): Uint8Array {
  const header = 6 + 16 * images.length;
  const total = header + images.reduce((sum, i) => sum + i.png.length, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  view.setUint16(0, 0, true);
  view.setUint16(2, 1, true); // 1 = icon
  view.setUint16(4, images.length, true);
  let offset = header;
  images.forEach((image, index) => {
    const entry = 6 + 16 * index;
    out[entry] = image.size >= 256 ? 0 : image.size; // 0 stands for 256
    out[entry + 1] = image.size >= 256 ? 0 : image.size;
    out[entry + 2] = 0; // no palette
    out[entry + 3] = 0;
    view.setUint16(entry + 4, 1, true); // colour planes
    view.setUint16(entry + 6, 32, true); // bits per pixel
    view.setUint32(entry + 8, image.png.length, true);
    view.setUint32(entry + 12, offset, true);
    out.set(image.png, offset);
    offset += image.png.length;
  });
  return out;
}
