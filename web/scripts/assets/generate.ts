/** The complete set of generated files; see scripts/generate-assets.ts. */
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  AVATAR_SIZE,
  GROUP_AVATAR_COUNT,
  USER_AVATAR_COUNT,
  file_assistant_svg,
  group_avatar_svg,
  user_avatar_svg,
} from "./avatars";
import { mark_svg } from "./mark";
import { png_icon_file, svg_to_jpeg, svg_to_png } from "./raster";
import { SOUNDS, sound_file } from "./sounds";

export const FAVICON_SIZES = [16, 24, 32, 48, 64, 256] as const;
export const ICON_SIZES = [180, 192, 512] as const;
/** The installed program's icons in the freedesktop hicolor theme, named by the desktop file's id. */
export const DESKTOP_ICON_SIZES = [16, 24, 32, 48, 64, 128, 256, 512] as const;
export const DESKTOP_ICON_NAME = "app.quorvin.desktop";
const JPEG_QUALITY = 82;

export const MANIFEST = {
  id: "./",
  name: "讯岚 · Quorvin",
  short_name: "讯岚",
  lang: "zh-CN",
  start_url: "./",
  scope: "./",
  display: "standalone",
  background_color: "#17191f",
  theme_color: "#17191f",
  icons: [
    { src: "./icon-192.png", sizes: "192x192", type: "image/png", purpose: "any" },
    { src: "./icon-512.png", sizes: "512x512", type: "image/png", purpose: "any" },
  ],
};

/** Every generated file as (path relative to the output root, bytes). */
export function generated_files(): Map<string, Uint8Array> {
  const files = new Map<string, Uint8Array>();
  const mark = mark_svg();
  files.set("assets-native/quorvin-mark.svg", new TextEncoder().encode(mark));
  files.set("assets-native/app-icon-256.png", svg_to_png(mark, 256));
  for (const size of DESKTOP_ICON_SIZES) {
    files.set(`assets-native/icons/hicolor/${size}x${size}/apps/${DESKTOP_ICON_NAME}.png`, svg_to_png(mark, size));
  }
  files.set(`assets-native/icons/hicolor/scalable/apps/${DESKTOP_ICON_NAME}.svg`, new TextEncoder().encode(mark));
  files.set("assets/favicon.ico", png_icon_file(FAVICON_SIZES.map((size) => ({ size, png: svg_to_png(mark, size) }))));
  for (const size of ICON_SIZES) files.set(`assets/icon-${size}.png`, svg_to_png(mark, size));
  files.set("assets/manifest.webmanifest", new TextEncoder().encode(`${JSON.stringify(MANIFEST, null, 2)}\n`));
  for (let id = 1; id <= USER_AVATAR_COUNT; id += 1) {
    files.set(`assets/user-avatars/${id}.jpg`, svg_to_jpeg(user_avatar_svg(id), AVATAR_SIZE, JPEG_QUALITY));
  }
  files.set(
    "assets/user-avatars/file-transfer-assistant.jpg",
    svg_to_jpeg(file_assistant_svg(), AVATAR_SIZE, JPEG_QUALITY),
  );
  for (let id = 1; id <= GROUP_AVATAR_COUNT; id += 1) {
    files.set(`assets/group-avatars/${id}.jpg`, svg_to_jpeg(group_avatar_svg(id), AVATAR_SIZE, JPEG_QUALITY));
  }
  for (const design of SOUNDS) files.set(`assets/sounds/${design.name}.mp3`, sound_file(design));
  return files;
}

export function write_generated_files(root: string): number {
  const files = generated_files();
  for (const [relative, bytes] of files) {
    const target = path.join(root, relative);
    mkdirSync(path.dirname(target), { recursive: true });
    writeFileSync(target, bytes);
  }
  return files.size;
}

