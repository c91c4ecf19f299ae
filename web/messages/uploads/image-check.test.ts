import { describe, expect, it } from "vitest";
import {
  IMAGE_CHECK_LIMIT,
  image_too_large_text,
  media_only_text,
  needs_image_check,
  not_an_image_text,
  sniff_image_size,
  too_many_pixels_text,
  undecodable_text,
  validate_group_image,
} from "./image-check";
import { budget_previews, PREVIEW_BUDGET } from "./upload-manager";
import { upload_menu_actions, cancel_upload_action } from "./upload-menu";
import type { PreviewInfo } from "../../files/intake/previews";
import type { MessageRecord } from "../../service/client/message-wire";

const bytes = (...parts: (number[] | string | Uint8Array)[]): Uint8Array => {
  const out: number[] = [];
  for (const p of parts) {
    if (typeof p === "string") for (const c of p) out.push(c.charCodeAt(0));
    else out.push(...p);
  }
  return new Uint8Array(out);
};
const be32 = (v: number) => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
const be16 = (v: number) => [(v >>> 8) & 255, v & 255];
const le16 = (v: number) => [v & 255, (v >>> 8) & 255];
const le24 = (v: number) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255];
const le32 = (v: number) => [v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255];

const png = (w: number, h: number) => bytes([137, 80, 78, 71, 13, 10, 26, 10], be32(13), "IHDR", be32(w), be32(h), [8, 6, 0, 0, 0]);
const gif = (version: string, w: number, h: number) => bytes(version, le16(w), le16(h), [0, 0, 0]);
const riff = (tag: string, body: number[]) => bytes("RIFF", le32(100), "WEBP", tag, le32(body.length), body, new Array(8).fill(0));
const vp8x = (w: number, h: number) => riff("VP8X", [0, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)]);
const vp8l = (w: number, h: number) => riff("VP8L", [0x2f, ...le32((w - 1) | ((h - 1) << 14))]);
const vp8 = (w: number, h: number) => riff("VP8 ", [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h)]);
const segment = (marker: number, body: number[]) => [0xff, marker, ...be16(body.length + 2), ...body];
const sof = (marker: number, w: number, h: number) => segment(marker, [8, ...be16(h), ...be16(w), 3, 1, 0x22, 0]);
const jpeg = (...segments: number[][]) => bytes([0xff, 0xd8], ...segments);
const app = (marker: number, length: number) => segment(marker, new Array(length).fill(0x41));

describe("sniff_image_size", () => {
  it.each<[string, Uint8Array, ReturnType<typeof sniff_image_size>]>([
    ["PNG", png(640, 480), { type: "image/png", width: 640, height: 480 }],
    ["GIF87a", gif("GIF87a", 10, 20), { type: "image/gif", width: 10, height: 20 }],
    ["GIF89a", gif("GIF89a", 300, 2), { type: "image/gif", width: 300, height: 2 }],
    ["WebP VP8X", vp8x(4000, 3000), { type: "image/webp", width: 4000, height: 3000 }],
    ["WebP VP8L", vp8l(1024, 768), { type: "image/webp", width: 1024, height: 768 }],
    ["WebP VP8", vp8(320, 240), { type: "image/webp", width: 320, height: 240 }],
    ["JPEG, SOF0 after APP0", jpeg(app(0xe0, 14), sof(0xc0, 800, 600)), { type: "image/jpeg", width: 800, height: 600 }],
    ["JPEG, SOF2 after APP1 and fill bytes", jpeg(app(0xe1, 30), [0xff, 0xff, 0xff], sof(0xc2, 1920, 1080)), { type: "image/jpeg", width: 1920, height: 1080 }],
    ["JPEG, DHT (C4) is no frame", jpeg(segment(0xc4, new Array(20).fill(0)), sof(0xc1, 7, 9)), { type: "image/jpeg", width: 7, height: 9 }],
    ["JPEG, scan before any frame", jpeg(segment(0xda, [1, 2, 3]), sof(0xc0, 7, 9)), null],
    ["JPEG, segment length below 2", bytes([0xff, 0xd8, 0xff, 0xe0, 0, 1]), null],
    ["JPEG, a frame header shorter than 8", jpeg(segment(0xc0, [8, 0, 1])), null],
    ["not an image", bytes("hello world, this is plain text only"), null],
    ["RIFF but another tag", riff("ABCD", [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]), null],
  ])("%s", (_name, input, want) => {
    expect(sniff_image_size(input)).toEqual(want);
  });

  it("data cut inside every field gives nothing", () => {
    const whole: [string, Uint8Array, number][] = [
      ["PNG", png(640, 480), 24],
      ["GIF", gif("GIF89a", 10, 20), 10],
      ["VP8X", vp8x(40, 30), 30],
      ["VP8L", vp8l(40, 30), 30],
      ["VP8", vp8(40, 30), 30],
    ];
    for (const [name, data, needed] of whole) {
      for (let cut = 0; cut < needed; cut++) expect(sniff_image_size(data.subarray(0, cut)), `${name} cut at ${cut}`).toBeNull();
      expect(sniff_image_size(data.subarray(0, needed)), name).not.toBeNull();
    }
    const j = jpeg(app(0xe0, 14), sof(0xc0, 800, 600));
    for (let cut = 0; cut < j.length; cut++) expect(sniff_image_size(j.subarray(0, cut)), `JPEG cut at ${cut}`).toBeNull();
  });

  it("a JPEG frame header beyond the first 64 KiB is found in the whole file only", () => {
    const big = jpeg(app(0xe1, 65_000), app(0xe2, 10_000), sof(0xc0, 50, 60));
    expect(sniff_image_size(big.subarray(0, 64 * 1024))).toBeNull();
    expect(sniff_image_size(big)).toEqual({ type: "image/jpeg", width: 50, height: 60 });
  });
});

describe("validate_group_image", () => {
  const file = (data: Uint8Array, name = "p.bin", type = "") => new File([data as Uint8Array<ArrayBuffer>], name, { type, lastModified: 1234 });
  const decodes = async () => {};
  const refuses = async () => {
    throw new Error("bad");
  };
  const huge = { name: "big.png", size: IMAGE_CHECK_LIMIT + 1024 * 1024, type: "image/png", slice: () => ({ arrayBuffer: async () => new ArrayBuffer(0) }) };

  it.each<[string, Parameters<typeof validate_group_image>[0], typeof decodes, string]>([
    ["33 MiB", huge, decodes, image_too_large_text],
    ["not an image", file(bytes("just some text, no picture at all here")), decodes, not_an_image_text],
    ["0 × 10", file(png(0, 10)), decodes, not_an_image_text],
    ["6,000 × 4,001", file(png(6000, 4001)), decodes, too_many_pixels_text],
    ["undecodable", file(png(100, 100)), refuses, undecodable_text],
  ])("%s", async (_name, source, decode, text) => {
    await expect(validate_group_image(source, undefined, decode)).rejects.toThrow(text);
  });

  it("a good picture comes back typed as sniffed, with its name and time", async () => {
    const out = await validate_group_image(file(gif("GIF89a", 6000, 4000), "a.bin", "application/octet-stream"), undefined, decodes);
    expect([out.type, out.file.type, out.file.name, out.file.lastModified]).toEqual(["image/gif", "image/gif", "a.bin", 1234]);
  });

  it("checks run one at a time", async () => {
    const order: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    const first = validate_group_image(file(png(1, 1)), undefined, async () => {
      order.push("first starts");
      await held;
      order.push("first ends");
    });
    const second = validate_group_image(file(png(2, 2)), undefined, async () => void order.push("second"));
    await new Promise((r) => setTimeout(r, 20));
    expect(order).toEqual(["first starts"]);
    release();
    await Promise.all([first, second]);
    expect(order).toEqual(["first starts", "first ends", "second"]);
  });
});

describe("needs_image_check", () => {
  it.each<[string, Parameters<typeof needs_image_check>[0], boolean | string]>([
    ["validated session", { validated: true, sessionMime: "application/pdf" }, false],
    ["session type first", { sessionMime: "video/mp4", sourceType: "image/png" }, false],
    ["source type", { sourceType: "image/png" }, true],
    ["member type", { memberMime: "audio/ogg" }, false],
    ["a voice message is audio", { voice: true }, false],
    ["no type at all", {}, true],
    ["a document", { sourceType: "application/pdf" }, media_only_text],
  ])("%s", (_name, subject, want) => {
    if (typeof want === "string") expect(() => needs_image_check(subject)).toThrow(want);
    else expect(needs_image_check(subject)).toBe(want);
  });
});

describe("preview budget", () => {
  const image = (chars: number): PreviewInfo => ({ imageWidth: 10, imageHeight: 10, imagePreview: "i".repeat(chars) });
  const video = (full: number, compact: number): PreviewInfo => ({ imageWidth: 320, imageHeight: 180, imagePreview: "v".repeat(full), compactPreview: "c".repeat(compact), video: true });
  it.each<[string, (PreviewInfo | undefined)[], number[]]>([
    ["one video takes its full preview", [video(24_576, 4_096)], [24_576]],
    ["pictures, a file, a video within the budget", [image(2_048), undefined, video(24_576, 4_096)], [2_048, 0, 24_576]],
    // Compact previews take 18,432 of 81,920; three upgrades of 20,480 each fit, the fourth does not.
    ["four videos: the fourth's difference no longer fits", [video(24_576, 4_096), video(24_576, 4_096), video(24_576, 4_096), video(24_576, 4_096), image(2_048)], [24_576, 24_576, 24_576, 4_096, 2_048]],
    ["a later smaller video still fits where a larger did not", [video(24_576, 4_096), video(24_576, 4_096), video(30_000, 4_096), video(8_000, 4_096)], [24_576, 24_576, 4_096, 8_000]],
  ])("%s", (_name, previews, lengths) => {
    const chosen = budget_previews(previews);
    expect(chosen.map((t) => t.length)).toEqual(lengths);
    expect(chosen.reduce((n, t) => n + t.length, 0)).toBeLessThanOrEqual(PREVIEW_BUDGET);
  });
});

describe("upload menu entries", () => {
  const actions = { cancel: () => {}, pause: () => {}, resume: () => {}, retry: () => {} };
  it.each<[string, string, string | undefined, string[]]>([
    ["waiting", "等待发送", undefined, ["取消发送"]],
    ["uploading", "上传中", undefined, ["暂停上传", "取消上传"]],
    ["paused", "已暂停", undefined, ["继续上传", "取消发送"]],
    ["failed, with its retry label", "失败", "重新选择原文件", ["重新选择原文件", "取消发送"]],
    ["failed, no label", "失败", "", ["继续上传", "取消发送"]],
  ])("%s", (_name, status, retryLabel, labels) => {
    expect(upload_menu_actions({ status, retryLabel, ...actions }).map((a) => a.label)).toEqual(labels);
  });

  it("an entry the task does not offer is left out", () => {
    expect(upload_menu_actions({ status: "上传中", cancel: actions.cancel }).map((a) => a.label)).toEqual(["取消上传"]);
  });

  it("取消上传 on a message only while its own upload runs here", () => {
    const cancelled: string[] = [];
    const uploads = { uploading: (id: string) => id === "c1", cancel_message: (id: string) => void cancelled.push(id) };
    const message = (sender: string, client: string) => ({ senderUserId: sender, clientMessageId: client }) as MessageRecord;
    expect(cancel_upload_action(uploads, message("u2", "c1"), "u1")).toBeNull();
    expect(cancel_upload_action(uploads, message("u1", "c2"), "u1")).toBeNull();
    expect(cancel_upload_action(null, message("u1", "c1"), "u1")).toBeNull();
    const entry = cancel_upload_action(uploads, message("u1", "c1"), "u1");
    expect(entry?.label).toBe("取消上传");
    entry?.run();
    expect(cancelled).toEqual(["c1"]);
  });
});

it("shows its user texts as written", () => {
  expect(image_too_large_text).toBe("群聊图片校验仅支持 32 MiB 以内的图片");
  expect(not_an_image_text).toBe("该群仅允许分享有效的 JPEG、PNG、GIF 或 WebP 图片");
  expect(too_many_pixels_text).toBe("群聊图片的像素数不能超过 2400 万");
  expect(undecodable_text).toBe("图片无法解码，请选择有效的图片");
});
