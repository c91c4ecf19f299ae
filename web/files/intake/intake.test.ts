// Attachment intake without a page: the MIME table, sources over shell handles, digests and the
// duplicate check, MP4 cover art on files made by a small box writer, and the image header check.
import { blake3 } from "@noble/hashes/blake3.js";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { is_duplicate_file, picked_file_digest, read_whole_file } from "./digest";
import { CHUNK_SIZE } from "../transfers/chunk-layout";
import { MIME_TABLE, mime_from_name } from "./mime";
import { mp4_cover_art } from "./mp4-cover";
import { attachment_previews, make_image_preview, type ImagePreviewEnv } from "./previews";
import { clipboard_image_file, dropped_file_sources } from "./sources";
import { install_handle_table, png_header, type HandleTable } from "./test-handles";

const base64url = (bytes: Uint8Array) => Buffer.from(bytes).toString("base64url");
const random_bytes = (n: number, seed = 1) => {
  const out = new Uint8Array(n);
  let x = seed;
  for (let i = 0; i < n; i++) out[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  return out;
};

describe("mime_from_name", () => {
  it.each([
    ["png", "image/png"],
    ["a.tar.gz", "application/octet-stream"],
    ["PHOTO.JPEG", "image/jpeg"],
    ["x.", "application/octet-stream"],
    ["noext", "application/octet-stream"],
    ["a.bmp", "application/octet-stream"],
    ["a.heic", "application/octet-stream"],
  ])("%j → %s", (name, type) => expect(mime_from_name(name)).toBe(type));

  it.each(Object.entries(MIME_TABLE))("every extension of the table once: .%s → %s", (ext, type) => {
    expect(mime_from_name(`文件.${ext.toUpperCase()}`)).toBe(type);
  });

  it("holds each extension of the table", () => {
    expect(Object.keys(MIME_TABLE).sort()).toEqual(
      ["png", "jpg", "jpeg", "gif", "webp", "svg", "avif", "mp3", "pdf", "txt", "mkv", "wav", "ogg", "oga", "opus", "m4a", "aac", "flac", "mp4", "m4v", "webm", "mov", "avi"].sort(),
    );
  });
});

describe("sources over shell handles", () => {
  let t: HandleTable;
  beforeEach(() => (t = install_handle_table()));
  afterEach(() => t.shell.uninstall());

  it("reads a range larger than a chunk in calls of at most CHUNK_SIZE, and the whole file the same way", async () => {
    const bytes = random_bytes(2 * CHUNK_SIZE + 7);
    const source = t.source("大文件.bin", bytes);
    expect([source.type, source.lastModified]).toEqual(["application/octet-stream", 1_700_000_000_000]);
    const part = new Uint8Array(await source.slice(3, CHUNK_SIZE + 10).arrayBuffer());
    // Buffer comparison: a typed-array toEqual walks megabytes element by element.
    expect(Buffer.from(part).equals(bytes.subarray(3, CHUNK_SIZE + 10))).toBe(true);
    const whole = new Uint8Array(await (await read_whole_file(source)).arrayBuffer());
    expect(Buffer.from(whole).equals(bytes)).toBe(true);
    expect(Math.max(...t.reads.map((r) => r.end - r.start))).toBeLessThanOrEqual(CHUNK_SIZE);
    expect(t.reads.slice(0, 2)).toEqual([
      { handle: "1", start: 3, end: CHUNK_SIZE + 3 },
      { handle: "1", start: CHUNK_SIZE + 3, end: CHUNK_SIZE + 10 },
    ]);
  });

  it("keeps the shell's error of a record, releases once and ignores a failed release", async () => {
    t.shell.handle("dropped_files", () => [
      { handle: "", name: "照片", size: 0, modified: 0, error: "暂不支持发送文件夹，请先压缩为文件" },
      { handle: "9", name: "a.PNG", size: 5, modified: 42, error: null },
    ]);
    const [folder, png] = await dropped_file_sources(["/tmp/照片", "/tmp/a.PNG"]);
    expect(folder!.error).toBe("暂不支持发送文件夹，请先压缩为文件");
    expect(png!.error).toBeUndefined();
    expect([png!.type, png!.lastModified, png!.size]).toEqual(["image/png", 42, 5]);
    t.shell.handle("release_attachment", () => {
      throw "附件句柄无效或已释放";
    });
    png!.release();
    png!.release();
    folder!.release();
    await vi.waitFor(() => expect(t.shell.calls.filter((c) => c.command === "release_attachment")).toHaveLength(1));
  });

  it("gives the clipboard image as 截图.png, and none for an empty reply", async () => {
    expect(await clipboard_image_file()).toBeNull();
    t.shell.handle("clipboard_image", () => new Uint8Array([137, 80, 78, 71]));
    const file = await clipboard_image_file();
    expect([file?.name, file?.type, file?.size]).toEqual(["截图.png", "image/png", 4]);
  });
});

describe("digests and the duplicate check", () => {
  let t: HandleTable;
  beforeEach(() => (t = install_handle_table()));
  afterEach(() => t.shell.uninstall());

  it("hashes BLAKE3 over the whole file in chunk reads, once per source", async () => {
    const bytes = random_bytes(CHUNK_SIZE * 2 + 1);
    const source = t.source("a.bin", bytes);
    const first = picked_file_digest(source);
    expect(picked_file_digest(source)).toBe(first);
    expect(await first).toBe(base64url(blake3(bytes)));
    expect(t.reads).toHaveLength(3);
    const page = new File([bytes], "a.bin");
    expect(await picked_file_digest(page)).toBe(await first);
  });

  it.each([
    ["same name, size and content", "a.bin", 1, true, 2],
    ["same name and size, other content", "a.bin", 2, false, 2],
    ["other name", "b.bin", 1, false, 0],
  ])("%s", async (_name, name, seed, duplicate, reads) => {
    const kept = t.source("a.bin", random_bytes(1000, 1));
    const added = t.source(name, random_bytes(1000, seed));
    expect(await is_duplicate_file(added, [kept])).toBe(duplicate);
    expect(t.reads).toHaveLength(reads);
  });

  it("reads nothing for another size", async () => {
    const kept = t.source("a.bin", random_bytes(1000));
    expect(await is_duplicate_file(t.source("a.bin", random_bytes(1001)), [kept])).toBe(false);
    expect(t.reads).toEqual([]);
  });

  it("forgets a failed digest: the next call hashes again", async () => {
    const source = t.source("a.bin", random_bytes(100));
    t.fail_next(source.handle, "文件读取失败");
    await expect(picked_file_digest(source)).rejects.toBe("文件读取失败");
    expect(await picked_file_digest(source)).toBe(base64url(blake3(random_bytes(100))));
    expect(t.reads).toHaveLength(2);
  });
});

// A small MP4 box writer.
const u32 = (n: number) => new Uint8Array([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
const ascii = (s: string) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));
const cat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) out.set(p, (at += p.byteLength) - p.byteLength);
  return out;
};
const box = (type: string, ...children: Uint8Array[]) => {
  const body = cat(...children);
  return cat(u32(body.byteLength + 8), ascii(type), body);
};
/** A box with a 64-bit size; `size` overrides the true one. */
const box64 = (type: string, body: Uint8Array, size?: bigint) => {
  const head = new Uint8Array(16);
  const view = new DataView(head.buffer);
  view.setUint32(0, 1);
  head.set(ascii(type), 4);
  view.setBigUint64(8, size ?? BigInt(body.byteLength + 16));
  return cat(head, body);
};
const with_size = (size: number, type: string, body: Uint8Array) => cat(u32(size), ascii(type), body);
const PNG = cat(new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), ascii("png-picture"));
const JPEG = cat(new Uint8Array([0xff, 0xd8, 0xff]), ascii("jpeg-picture"));
const data = (kind: number, picture: Uint8Array) => box("data", u32(kind), u32(0), picture);
const meta = (...children: Uint8Array[]) => box("meta", u32(0), ...children);
const cover = (...datas: Uint8Array[]) => box("moov", box("udta", meta(box("hdlr", new Uint8Array(25)), box("ilst", box("covr", ...datas)))));

/** Decodes PNG and JPEG signatures; anything else is undecodable. */
async function decode(picture: Blob): Promise<string> {
  const bytes = new Uint8Array(await picture.arrayBuffer());
  if (bytes[0] === 137 && bytes[1] === 80) return `png:${picture.type}:${bytes.byteLength}`;
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return `jpeg:${picture.type}:${bytes.byteLength}`;
  throw new Error("undecodable");
}
const ftyp = box("ftyp", ascii("isom"), u32(0));
const free = (n: number) => Array.from({ length: n }, () => box("free"));

describe("mp4_cover_art", () => {
  const found_png = `png:image/png:${PNG.byteLength}`;
  const found_jpeg = `jpeg:image/jpeg:${JPEG.byteLength}`;
  it.each<[string, Uint8Array, string | null]>([
    ["a PNG cover (kind 14) through moov/udta/meta/ilst/covr", cat(ftyp, cover(data(14, PNG)), box("mdat", new Uint8Array(64))), found_png],
    ["a JPEG cover (kind 13) through moov/meta", cat(ftyp, box("moov", box("trak"), meta(box("ilst", box("covr", data(13, JPEG)))))), found_jpeg],
    ["kind 1 is skipped", cat(ftyp, cover(data(1, PNG))), null],
    ["meta without its 4 version bytes finds nothing", cat(ftyp, box("moov", box("meta", box("ilst", box("covr", data(14, PNG)))))), null],
    ["a 64-bit size", cat(ftyp, box64("moov", box("udta", meta(box("ilst", box("covr", data(14, PNG))))))), found_png],
    ["a 64-bit size above 2^53 stops the level", cat(ftyp, box64("free", new Uint8Array(8), 2n ** 53n + 17n), cover(data(14, PNG))), null],
    ["size 0 runs to the parent's end", cat(ftyp, box("moov", box("udta", meta(box("ilst", box("covr", with_size(0, "data", cat(u32(14), u32(0), PNG)))))))), found_png],
    ["size 0 at the top level", cat(ftyp, with_size(0, "moov", box("udta", meta(box("ilst", box("covr", data(13, JPEG))))))), found_jpeg],
    ["a size below its header stops the level", cat(ftyp, with_size(4, "free", new Uint8Array(4)), cover(data(14, PNG))), null],
    ["a size beyond the parent stops that level only", cat(ftyp, box("moov", with_size(4096, "trak", new Uint8Array(8))), cover(data(14, PNG))), found_png],
    ["the 512th box is still visited", cat(...free(505), cover(data(14, PNG))), found_png],
    ["the 513th is not", cat(...free(506), cover(data(14, PNG))), null],
    ["payloads of 8 bytes and of 4 MiB + 1 are ignored", cat(cover(box("data", u32(14), u32(0)), data(14, cat(PNG, new Uint8Array(4 * 1024 * 1024 + 1 - 8 - PNG.byteLength))), data(13, JPEG))), found_jpeg],
    ["an undecodable picture is skipped for the next", cat(cover(data(14, ascii("not a picture")), data(14, PNG))), found_png],
  ])("%s", async (_name, file, expected) => {
    const blob = new Blob([file as Uint8Array<ArrayBuffer>]);
    const slices: number[] = [];
    const spy = { size: blob.size, slice: (a?: number, b?: number) => (slices.push((b ?? blob.size) - (a ?? 0)), blob.slice(a, b)) } as Blob;
    expect(await mp4_cover_art(spy, decode)).toBe(expected);
    // Box heads and pictures within the limit only: the file is never read whole.
    expect(Math.max(...slices)).toBeLessThanOrEqual(4 * 1024 * 1024);
  });
});

describe("make_image_preview", () => {
  const env = (width: number, height: number) => {
    const calls = { decode: 0, encode: [] as [number, number, number][] };
    const e: ImagePreviewEnv = {
      decode: async () => (calls.decode++, { image: {} as CanvasImageSource, width, height }),
      encode: (_image, w, h, quality) => (calls.encode.push([w, h, quality]), "data:image/jpeg;base64,QUJD"),
    };
    return { env: e, calls };
  };

  it("reads the size from the header first: 60,000 × 60,000 is never decoded and gets no record", async () => {
    const file = new File([png_header(60_000, 60_000) as Uint8Array<ArrayBuffer>], "bomb.png", { type: "image/png" });
    const { env: e, calls } = env(60_000, 60_000);
    await make_image_preview(file, file, "blob:x", e);
    expect(calls.decode).toBe(0);
    expect(attachment_previews.has(file)).toBe(false);
  });

  it("draws a 4000 × 3000 picture at 20 × 15, quality 0.65", async () => {
    const file = new File([png_header(4000, 3000) as Uint8Array<ArrayBuffer>], "a.png", { type: "image/png" });
    const { env: e, calls } = env(4000, 3000);
    await make_image_preview(file, file, "blob:x", e);
    expect(calls).toEqual({ decode: 1, encode: [[20, 15, 0.65]] });
    expect(attachment_previews.get(file)).toEqual({ blob: file, imageWidth: 4000, imageHeight: 3000, imagePreview: "QUJD" });
  });

  it.each([
    ["an unreadable header", new Uint8Array(100), 10, 10],
    ["a decoded side of 0", png_header(10, 10), 0, 10],
    ["a decoded side above 65,535", png_header(10, 10), 65_536, 1],
  ])("leaves no record for %s", async (_name, bytes, w, h) => {
    const file = new File([bytes as Uint8Array<ArrayBuffer>], "a.png", { type: "image/png" });
    await make_image_preview(file, file, "blob:x", env(w, h).env);
    expect(attachment_previews.has(file)).toBe(false);
  });
});
