import { describe, expect, it } from "vitest";
import { safe_image_preview } from "../messages/model/image-preview";
import { drawable_picture, drawable_size, PREVIEW_MAX_CHARS, preview_jpeg_url } from "./image-header";
import { base64_of, gif_declaring, jpeg_declaring, png_declaring, real_jpeg, REAL_PREVIEW, webp_declaring } from "./test-pictures";

// A real JPEG padded with a comment segment to exactly `chars` base64 characters.
function jpeg_of_chars(chars: number): string {
  const picture = real_jpeg(16, 12);
  const bytes = (chars / 4) * 3;
  const comment = bytes - picture.length - 4;
  const out = new Uint8Array(bytes);
  out.set([0xff, 0xd8, 0xff, 0xfe, comment >> 8, comment & 255]);
  out.fill(0x20, 6, 4 + comment);
  out.set(picture.subarray(2), 4 + comment);
  return base64_of(out);
}

describe("the inline preview rule", () => {
  const webp = base64_of(webp_declaring(16383, 16383));
  const at_limit = jpeg_of_chars(PREVIEW_MAX_CHARS);
  const over_limit = `${at_limit.slice(0, -4)}AAAAA`;
  it("the fixtures have the lengths the rule is about", () => {
    expect([webp.length, at_limit.length, over_limit.length]).toEqual([44, 24_576, 24_577]);
  });
  it.each<[string, unknown, boolean]>([
    ["a real 200 × 150 JPEG", REAL_PREVIEW, true],
    ["a JPEG of exactly 24,576 characters", at_limit, true],
    ["a JPEG declaring 1,024 × 1,024", base64_of(jpeg_declaring(1024, 1024)), true],
    ["the 44-character lossless WebP declaring 16383 × 16383", webp, false],
    ["a PNG", base64_of(png_declaring(20, 20)), false],
    ["a GIF", base64_of(gif_declaring(20, 20)), false],
    ["a JPEG declaring 20,000 × 20,000", base64_of(jpeg_declaring(20_000, 20_000)), false],
    ["a JPEG declaring 1,025 × 10", base64_of(jpeg_declaring(1025, 10)), false],
    ["a JPEG declaring a zero height", base64_of(jpeg_declaring(100, 0)), false],
    ["a JPEG start without a frame header", base64_of(new Uint8Array([0xff, 0xd8, 0xff, 0xe0, 0, 4, 0, 0])), false],
    ["24,577 characters", over_limit, false],
    ["a real JPEG of 24,580 characters", jpeg_of_chars(PREVIEW_MAX_CHARS + 4), false],
    ["not base64", "/9j/4AAQ-SkZJRg==", false],
    ["a remote address", "https://example.invalid/a.jpg", false],
    ["empty", "", false],
    ["not text", 42, false],
  ])("%s", (_name, value, accepted) => {
    const url = accepted ? `data:image/jpeg;base64,${value as string}` : null;
    expect(preview_jpeg_url(value)).toBe(url);
    expect(safe_image_preview(value)).toBe(url);
  });
});

describe("pictures drawn from elsewhere", () => {
  const blob = (bytes: Uint8Array) => new Blob([bytes as Uint8Array<ArrayBuffer>]);
  it.each<[string, Uint8Array, boolean]>([
    ["a real JPEG", real_jpeg(200, 150), true],
    ["a PNG of 6,000 × 4,000 (the limit)", png_declaring(6000, 4000), true],
    ["a PNG of 6,000 × 4,001", png_declaring(6000, 4001), false],
    ["a WebP declaring 16383 × 16383", webp_declaring(16383, 16383), false],
    ["a GIF declaring 65,535 × 65,535", gif_declaring(65535, 65535), false],
    ["a PNG with a zero side", png_declaring(0, 10), false],
    ["a type whose size is not read (BMP)", new Uint8Array([0x42, 0x4d, ...new Array(52).fill(0)]), false],
  ])("%s", async (_name, bytes, drawn) => {
    expect(drawable_size(bytes) !== null).toBe(drawn);
    expect(await drawable_picture(blob(bytes))).toBe(drawn);
  });

  it("reads a JPEG whole when its frame header follows long metadata", async () => {
    const picture = real_jpeg(20, 10);
    const metadata = new Uint8Array(4 + 65_000);
    metadata.set([0xff, 0xe1, 0xfd, 0xea]);
    const whole = new Uint8Array([0xff, 0xd8, ...metadata, ...metadata, ...picture.subarray(2)]);
    expect(await drawable_picture(blob(whole))).toBe(true);
    const huge = new Uint8Array([0xff, 0xd8, ...metadata, ...metadata, ...jpeg_declaring(20_000, 20_000).subarray(2)]);
    expect(await drawable_picture(blob(huge))).toBe(false);
  });
});
