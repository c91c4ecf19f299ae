import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { generated_files } from "./assets/generate";

const web = path.resolve(__dirname, "..");
const read = (relative: string) => new Uint8Array(readFileSync(path.join(web, relative)));
const ascii = (bytes: Uint8Array, start: number, length: number) =>
  String.fromCharCode(...bytes.subarray(start, start + length));

function list_files(dir: string, prefix = ""): string[] {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? list_files(full, `${prefix}${name}/`) : [`${prefix}${name}`];
  });
}

/** Width and height from a JPEG's first start-of-frame marker. */
function jpeg_size(bytes: Uint8Array): { width: number; height: number } {
  let offset = 2;
  while (offset < bytes.length) {
    if (bytes[offset] !== 0xff) throw new Error(`bad marker at ${offset}`);
    const marker = bytes[offset + 1] as number;
    const length = ((bytes[offset + 2] as number) << 8) | (bytes[offset + 3] as number);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const view = new DataView(bytes.buffer, bytes.byteOffset);
      return { height: view.getUint16(offset + 5), width: view.getUint16(offset + 7) };
    }
    offset += 2 + length;
  }
  throw new Error("no frame header");
}

function png_size(bytes: Uint8Array): { width: number; height: number } {
  expect(Array.from(bytes.subarray(0, 8))).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  expect(ascii(bytes, 12, 4)).toBe("IHDR");
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  return { width: view.getUint32(16), height: view.getUint32(20) };
}

const USER_AVATARS = [
  ...Array.from({ length: 31 }, (_, i) => `user-avatars/${i + 1}.jpg`),
  "user-avatars/file-transfer-assistant.jpg",
];
const GROUP_AVATARS = Array.from({ length: 9 }, (_, i) => `group-avatars/${i + 1}.jpg`);
const SOUNDS = ["message-deleted", "message-received", "message-sent", "notification"].map((s) => `sounds/${s}.mp3`);

describe("built-in assets", () => {
  it("ships exactly the files the web root serves, nothing else", () => {
    const expected = [
      "favicon.ico",
      "icon-180.png",
      "icon-192.png",
      "icon-512.png",
      "manifest.webmanifest",
      ...SOUNDS,
      ...USER_AVATARS,
      ...GROUP_AVATARS,
    ];
    expect(list_files(path.join(web, "assets")).sort()).toEqual(expected.sort());
  });

  it("has 41 baseline JPEG avatars of at least 200 px, each small", () => {
    const avatars = [...USER_AVATARS, ...GROUP_AVATARS];
    expect(avatars).toHaveLength(41);
    const seen = new Set<string>();
    for (const file of avatars) {
      const bytes = read(`assets/${file}`);
      expect(Array.from(bytes.subarray(0, 3)), file).toEqual([0xff, 0xd8, 0xff]);
      expect(Array.from(bytes.subarray(-2)), file).toEqual([0xff, 0xd9]);
      const { width, height } = jpeg_size(bytes);
      expect(width, file).toBeGreaterThanOrEqual(200);
      expect(height, file).toBe(width);
      expect(bytes.length, file).toBeLessThan(32 * 1024);
      seen.add(Buffer.from(bytes).toString("base64"));
    }
    expect(seen.size, "every avatar is its own picture").toBe(41);
  });

  it("starts every sound with an ID3v2 tag followed by an MPEG audio frame", () => {
    for (const file of SOUNDS) {
      const bytes = read(`assets/${file}`);
      expect(ascii(bytes, 0, 3), file).toBe("ID3");
      const size = bytes.subarray(6, 10).reduce((sum, b) => (sum << 7) | (b & 0x7f), 0);
      const frame = 10 + size;
      expect(bytes[frame], file).toBe(0xff);
      expect((bytes[frame + 1] as number) & 0xe0, file).toBe(0xe0);
      expect(bytes.length, file).toBeLessThan(64 * 1024);
    }
  });

  it("holds a multi-size favicon whose PNG entries match their directory sizes", () => {
    const bytes = read("assets/favicon.ico");
    const view = new DataView(bytes.buffer, bytes.byteOffset);
    expect([view.getUint16(0, true), view.getUint16(2, true)]).toEqual([0, 1]);
    const count = view.getUint16(4, true);
    const sizes: number[] = [];
    for (let i = 0; i < count; i += 1) {
      const entry = 6 + 16 * i;
      const size = bytes[entry] === 0 ? 256 : (bytes[entry] as number);
      const length = view.getUint32(entry + 8, true);
      const offset = view.getUint32(entry + 12, true);
      expect(offset + length).toBeLessThanOrEqual(bytes.length);
      expect(png_size(bytes.subarray(offset, offset + length))).toEqual({ width: size, height: size });
      sizes.push(size);
    }
    expect(sizes).toEqual([16, 24, 32, 48, 64, 256]);
  });

  it.each([
    ["assets/icon-180.png", 180],
    ["assets/icon-192.png", 192],
    ["assets/icon-512.png", 512],
    ["assets-native/app-icon-256.png", 256],
  ])("%s is a %i px square PNG", (file, size) => {
    expect(png_size(read(file))).toEqual({ width: size, height: size });
  });

  it("has the installed program's hicolor icons, one square PNG per size and the SVG", () => {
    const icons = path.join(web, "assets-native/icons/hicolor");
    const sizes = [16, 24, 32, 48, 64, 128, 256, 512];
    expect(list_files(icons).sort()).toEqual(
      [
        ...sizes.map((size) => `${size}x${size}/apps/app.quorvin.desktop.png`),
        "scalable/apps/app.quorvin.desktop.svg",
      ].sort(),
    );
    for (const size of sizes) {
      expect(png_size(read(`assets-native/icons/hicolor/${size}x${size}/apps/app.quorvin.desktop.png`))).toEqual({
        width: size,
        height: size,
      });
    }
  });

  it("has the web-app manifest", () => {
    expect(JSON.parse(readFileSync(path.join(web, "assets/manifest.webmanifest"), "utf8"))).toEqual({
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
    });
  });

  it("matches a fresh run of the generator byte for byte", () => {
    const stale = [...generated_files()].filter(([file, bytes]) => !Buffer.from(read(file)).equals(bytes));
    expect(stale.map(([file]) => file), "run `npm run assets` and commit the result").toEqual([]);
  }, 120_000);
});
