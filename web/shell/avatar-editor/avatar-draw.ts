// Draws the crop: the output (200 px, the picture over white) or the preview (248 px, with the
// shape's mask and outline).
import { AVATAR_OUTPUT_SIZE, avatar_crop_geometry, GROUP_AVATAR_RADIUS, type AvatarCrop, type AvatarKind } from "./avatar-rules";

function shape_path(context: CanvasRenderingContext2D, side: number, kind: AvatarKind): void {
  const half = AVATAR_OUTPUT_SIZE / 2;
  const centre = side / 2;
  if (kind === "user") {
    context.moveTo(centre + half, centre);
    context.arc(centre, centre, half, 0, Math.PI * 2);
    return;
  }
  const left = centre - half;
  const top = centre - half;
  const r = GROUP_AVATAR_RADIUS;
  const size = AVATAR_OUTPUT_SIZE;
  context.moveTo(left + r, top);
  context.arcTo(left + size, top, left + size, top + size, r);
  context.arcTo(left + size, top + size, left, top + size, r);
  context.arcTo(left, top + size, left, top, r);
  context.arcTo(left, top, left + size, top, r);
  context.closePath();
}

export function draw_avatar_crop(canvas: HTMLCanvasElement, crop: AvatarCrop, kind: AvatarKind, picture: CanvasImageSource): void {
  const context = canvas.getContext("2d", { alpha: false });
  if (!context) return;
  const side = canvas.width;
  const output = side === AVATAR_OUTPUT_SIZE;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.fillStyle = output ? "#fff" : "#333";
  context.fillRect(0, 0, side, side);
  const shown = avatar_crop_geometry(crop.picture, crop.zoom);
  const left = side / 2 - shown.width / 2 + crop.x;
  const top = side / 2 - shown.height / 2 + crop.y;
  context.fillStyle = "#fff";
  context.fillRect(left, top, shown.width, shown.height);
  context.drawImage(picture, left, top, shown.width, shown.height);
  if (output) return;
  context.beginPath();
  context.rect(0, 0, side, side);
  shape_path(context, side, kind);
  context.fillStyle = "rgb(0 0 0 / 55%)";
  context.fill("evenodd");
  context.beginPath();
  shape_path(context, side, kind);
  context.strokeStyle = "rgb(255 255 255 / 85%)";
  context.lineWidth = 2;
  context.stroke();
}

/** The crop as a 200 × 200 JPEG data address of quality 0.9. */
export function export_avatar_crop(crop: AvatarCrop, picture: CanvasImageSource, quality: number): string {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = AVATAR_OUTPUT_SIZE;
  draw_avatar_crop(canvas, crop, "user", picture);
  return canvas.toDataURL("image/jpeg", quality);
}
