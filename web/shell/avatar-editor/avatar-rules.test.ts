import jpeg from "jpeg-js";
import { describe, expect, it, vi } from "vitest";
import { ApiError } from "../../service/client/api-error";
import {
  AVATAR_FILE_LIMIT,
  avatar_confirm_disabled,
  avatar_crop_geometry,
  avatar_errors,
  avatar_save_error,
  clamp_avatar_crop,
  pick_avatar_picture,
  rezoom_avatar_crop,
  shift_avatar_crop,
  type DecodedPicture,
} from "./avatar-rules";

/** The first bytes of a PNG declaring the given size (signature and the IHDR chunk). */
function png_header(width: number, height: number): Uint8Array<ArrayBuffer> {
  const bytes = new Uint8Array(33);
  bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52]);
  const view = new DataView(bytes.buffer);
  view.setUint32(16, width);
  view.setUint32(20, height);
  bytes.set([8, 6, 0, 0, 0], 24);
  return bytes;
}

function small_jpeg(): Uint8Array<ArrayBuffer> {
  const data = Buffer.alloc(8 * 6 * 4, 0x80);
  return new Uint8Array(jpeg.encode({ data, width: 8, height: 6 }, 90).data);
}

function file_of(parts: BlobPart[], type: string, size?: number): File {
  const body = [...parts];
  const have = new Blob(parts).size;
  if (size !== undefined && size > have) body.push(new Uint8Array(size - have));
  return new File(body, "picture", { type });
}

function picker(size: { width: number; height: number }) {
  const decode = vi.fn(async (): Promise<DecodedPicture> => ({ ...size, close: vi.fn() }));
  const read = async (file: Blob) => new Uint8Array(await file.arrayBuffer());
  return { decode, run: (file: File) => pick_avatar_picture(file, { read, decode }, () => true) };
}

describe("avatar crop geometry", () => {
  it("fills the crop with the shorter side at zoom 1 and keeps the square inside the picture", () => {
    const picture = { width: 4000, height: 3000 };
    const shown = avatar_crop_geometry(picture, 1);
    expect(shown.width).toBeCloseTo(266.67, 2);
    expect(shown.height).toBe(200);
    const right = clamp_avatar_crop({ picture, zoom: 1, x: 500, y: 80 });
    expect(right.x).toBeCloseTo(33.33, 2);
    expect(right.y).toBe(0);
    expect(clamp_avatar_crop({ picture, zoom: 1, x: -500, y: -80 }).x).toBeCloseTo(-33.33, 2);
  });

  it("rescales the offsets with the zoom before clamping", () => {
    const crop = { picture: { width: 4000, height: 3000 }, zoom: 2, x: 10, y: 5 };
    expect(rezoom_avatar_crop(crop, 4)).toMatchObject({ zoom: 4, x: 20, y: 10 });
    expect(rezoom_avatar_crop(crop, 1)).toMatchObject({ zoom: 1, x: 5, y: 2.5 });
  });

  it("cannot move a 200 × 200 picture at zoom 1", () => {
    const crop = { picture: { width: 200, height: 200 }, zoom: 1, x: 0, y: 0 };
    expect(shift_avatar_crop(crop, 15, -15)).toMatchObject({ x: 0, y: 0 });
  });
});

describe("avatar file gate", () => {
  const cases: { name: string; file: () => File; size?: { width: number; height: number }; error: string | null; decodes: boolean }[] = [
    { name: "exactly 15 MiB", file: () => file_of([png_header(100, 100)], "image/png", AVATAR_FILE_LIMIT), error: null, decodes: true },
    { name: "one byte over 15 MiB", file: () => file_of([png_header(100, 100)], "image/png", AVATAR_FILE_LIMIT + 1), error: avatar_errors.file, decodes: false },
    { name: "a GIF", file: () => file_of([new TextEncoder().encode("GIF89a\x10\x00\x10\x00")], "image/gif"), error: avatar_errors.file, decodes: false },
    { name: "6000 × 4000", file: () => file_of([png_header(6000, 4000)], "image/png"), error: null, decodes: true },
    { name: "6001 × 4000", file: () => file_of([png_header(6001, 4000)], "image/png"), error: avatar_errors.pixels, decodes: false },
    { name: "1 KiB declaring 30,000 × 30,000", file: () => file_of([png_header(30_000, 30_000)], "image/webp", 1024), error: avatar_errors.pixels, decodes: false },
    { name: "a truncated header", file: () => file_of([png_header(100, 100).slice(0, 18)], "image/png"), error: avatar_errors.unreadable, decodes: false },
    { name: "a GIF typed as PNG", file: () => file_of([new TextEncoder().encode("GIF89a\x10\x00\x10\x00")], "image/png"), error: avatar_errors.unreadable, decodes: false },
    { name: "a JPEG typed as PNG", file: () => file_of([small_jpeg()], "image/png"), error: null, decodes: true },
    {
      name: "a header that lies about a larger picture",
      file: () => file_of([png_header(100, 100)], "image/png"),
      size: { width: 6001, height: 4000 },
      error: avatar_errors.pixels,
      decodes: true,
    },
  ];
  it.each(cases)("$name", async ({ file, size, error, decodes }) => {
    const { decode, run } = picker(size ?? { width: 100, height: 100 });
    const outcome = await run(file());
    expect(outcome).toEqual(error === null ? { picture: expect.anything() } : { error });
    expect(decode).toHaveBeenCalledTimes(decodes ? 1 : 0);
  });

  it("an undecodable file gets the general text; a stale pick is dropped and its picture released", async () => {
    const read = async () => png_header(10, 10);
    const failed = await pick_avatar_picture(file_of([png_header(10, 10)], "image/png"), { read, decode: () => Promise.reject(new Error("bad")) }, () => true);
    expect(failed).toEqual({ error: avatar_errors.unreadable });
    const close = vi.fn();
    let current = true;
    const slow = pick_avatar_picture(file_of([png_header(10, 10)], "image/png"), {
      read,
      decode: async () => {
        current = false;
        return { width: 10, height: 10, close };
      },
    }, () => current);
    expect(await slow).toEqual({ stale: true });
    expect(close).toHaveBeenCalled();
  });
});

describe("avatar save", () => {
  it.each([
    [new ApiError(403, "group_permission_required"), avatar_errors.permission],
    [new ApiError(400, "invalid_avatar"), avatar_errors.invalid],
    [new ApiError(503, "avatar_upload_busy"), avatar_errors.unavailable],
    [new ApiError(503, "avatar_unavailable"), avatar_errors.unavailable],
    [new ApiError(500, "HTTP_500"), avatar_errors.general],
    [new TypeError("Failed to fetch"), avatar_errors.general],
  ])("%s → its text", (error, text) => {
    expect(avatar_save_error(error)).toBe(text);
  });

  it.each([
    [{ reading: false, saving: false, hasCrop: false, selected: 3, current: 3 }, true],
    [{ reading: false, saving: false, hasCrop: false, selected: 4, current: 3 }, false],
    [{ reading: false, saving: false, hasCrop: true, selected: 3, current: 3 }, false],
    [{ reading: true, saving: false, hasCrop: false, selected: 4, current: 3 }, true],
  ])("confirm disabled for %o: %s", (state, disabled) => {
    expect(avatar_confirm_disabled(state)).toBe(disabled);
  });
});

it("shows its user texts as written", () => {
  expect(avatar_errors.file).toBe("请选择 15 MB 以内的 JPG、PNG 或 WebP 图片。");
  expect(avatar_errors.general).toBe("头像保存失败，请稍后重试。");
  expect(avatar_errors.invalid).toBe("图片未通过校验，请重新选择并裁剪。");
  expect(avatar_errors.permission).toBe("你已无权修改群头像，请关闭窗口并刷新群资料。");
  expect(avatar_errors.pixels).toBe("请选择不超过 2400 万像素的图片。");
  expect(avatar_errors.unavailable).toBe("头像服务暂时不可用，请稍后重试。");
  expect(avatar_errors.unreadable).toBe("无法读取这张图片，请换一张试试。");
});
