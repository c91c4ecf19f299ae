// The avatar editor's work on a 6000 × 4000 JPEG (written here with jpeg-js): the header check,
// the decode, the pick as a whole up to the first drawn crop, the median preview redraw while the
// picture is dragged, and the 200 × 200 export.
// jpeg-js is the interface's development dependency; this page lives outside its folder.
import jpeg from "../../../web/node_modules/jpeg-js/index.js";
import { draw_avatar_crop, export_avatar_crop } from "../../../web/shell/avatar-editor/avatar-draw";
import {
  AVATAR_JPEG_QUALITY,
  AVATAR_PREVIEW_SIZE,
  avatar_header_refusal,
  pick_avatar_picture,
  rezoom_avatar_crop,
  shift_avatar_crop,
  type AvatarCrop,
} from "../../../web/shell/avatar-editor/avatar-rules";
import { has_native_bridge, invoke } from "../../../web/bridge/native-bridge";

// jpeg-js hands its bytes back as a Node Buffer; the page has none.
(globalThis as { Buffer?: unknown }).Buffer ??= { from: (bytes: ArrayLike<number>) => Uint8Array.from(bytes) };

const WIDTH = 6000;
const HEIGHT = 4000;
const DRAG_FRAMES = 60;

function picture_file(): File {
  const data = new Uint8Array(WIDTH * HEIGHT * 4);
  for (let y = 0; y < HEIGHT; y++) {
    for (let x = 0; x < WIDTH; x++) {
      const at = (y * WIDTH + x) * 4;
      data[at] = (x * 255) / WIDTH;
      data[at + 1] = (y * 255) / HEIGHT;
      data[at + 2] = ((x ^ y) & 0x3f) * 4;
      data[at + 3] = 255;
    }
  }
  const encoded = jpeg.encode({ data, width: WIDTH, height: HEIGHT }, 85).data;
  return new File([new Uint8Array(encoded)], "bench.jpg", { type: "image/jpeg" });
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid]! : (sorted[mid - 1]! + sorted[mid]!) / 2;
}

/** Draws and waits for the pixels (one read back), so the figure holds the real work. */
function timed_draw(canvas: HTMLCanvasElement, crop: AvatarCrop, picture: CanvasImageSource): number {
  const start = performance.now();
  draw_avatar_crop(canvas, crop, "user", picture);
  canvas.getContext("2d")!.getImageData(0, 0, 1, 1);
  return performance.now() - start;
}

async function run(): Promise<string> {
  const file = picture_file();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const header_start = performance.now();
  const refusal = avatar_header_refusal(bytes);
  const header_ms = performance.now() - header_start;
  if (refusal !== null) throw new Error(`the header was refused: ${refusal}`);

  const decode_start = performance.now();
  const decoded = await createImageBitmap(file);
  const decode_ms = performance.now() - decode_start;
  decoded.close();

  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = AVATAR_PREVIEW_SIZE;
  document.body.append(canvas);
  const pick_start = performance.now();
  const outcome = await pick_avatar_picture(
    file,
    { read: async (blob) => new Uint8Array(await blob.arrayBuffer()), decode: (blob) => createImageBitmap(blob) },
    () => true,
  );
  if (!("picture" in outcome)) throw new Error(`the pick failed: ${JSON.stringify(outcome)}`);
  const picture = outcome.picture;
  let crop: AvatarCrop = { picture: { width: picture.width, height: picture.height }, zoom: 1, x: 0, y: 0 };
  timed_draw(canvas, crop, picture);
  const pick_ms = performance.now() - pick_start;

  crop = rezoom_avatar_crop(crop, 2);
  const redraws: number[] = [];
  for (let frame = 0; frame < DRAG_FRAMES; frame++) {
    crop = shift_avatar_crop(crop, frame < DRAG_FRAMES / 2 ? 4 : -4, frame % 2 ? 1 : -1);
    redraws.push(timed_draw(canvas, crop, picture));
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  const redraw_ms = median(redraws);

  const export_start = performance.now();
  const data_url = export_avatar_crop(crop, picture, AVATAR_JPEG_QUALITY);
  const export_ms = performance.now() - export_start;
  if (!data_url.startsWith("data:image/jpeg;base64,")) throw new Error("the export is not a JPEG");
  picture.close();

  return [
    `${WIDTH} × ${HEIGHT} JPEG of ${(file.size / 1024 / 1024).toFixed(1)} MiB:`,
    `header check ${header_ms.toFixed(2)} ms;`,
    `decode ${decode_ms.toFixed(0)} ms;`,
    `pick to crop view ${pick_ms.toFixed(0)} ms (target ≤ 2000 ms${pick_ms <= 2000 ? ", met" : ", missed"});`,
    `median redraw while dragging ${redraw_ms.toFixed(2)} ms over ${DRAG_FRAMES} frames (target ≤ 8 ms${redraw_ms <= 8 ? ", met" : ", missed"});`,
    `export ${export_ms.toFixed(1)} ms\n`,
  ].join(" ");
}

const report = (text: string) => {
  if (has_native_bridge()) return invoke("bench_report", { text });
  (window as unknown as { __avatarEditorBench: string }).__avatarEditorBench = text;
};

run().then(report, (error) => report(`bench failed: ${error instanceof Error ? error.message : String(error)}\n`));
