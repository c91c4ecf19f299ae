// @vitest-environment jsdom
// A service picture is drawn only when its header declares a readable size within the pixel limit;
// otherwise the built-in avatar stays.
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { use_test_root } from "../testing/test-root";
import { api_base, set_service_base_url } from "../service/client/config";
import { png_declaring, real_jpeg, webp_declaring } from "../files/test-pictures";
import { AvatarUnavailable } from "./avatar-cache";
import { service_avatar_address } from "./avatar-ids";
import { UserAvatarImage } from "./AvatarImage";
import { load_avatar } from "./fetch-avatar";

const view = use_test_root();
afterEach(() => vi.unstubAllGlobals());

function serve(picture: Uint8Array) {
  vi.stubGlobal("fetch", async (url: string) => {
    if (url.endsWith("?delivery=url")) return new Response(JSON.stringify({ url: "https://pictures.invalid/a.jpg" }), { headers: { "Content-Type": "application/json" } });
    return new Response(picture as Uint8Array<ArrayBuffer>, { headers: { "Content-Type": "image/jpeg" } });
  });
}

describe("a user's avatar", () => {
  it.each([
    ["a real JPEG", real_jpeg(64, 64), 101, true],
    ["a WebP declaring 16383 × 16383, typed as JPEG", webp_declaring(16383, 16383), 102, false],
    ["a PNG of 6,000 × 4,001", png_declaring(6000, 4001), 103, false],
    ["bytes of no readable size", new Uint8Array([0x42, 0x4d, 0, 0, 0, 0, 0, 0]), 104, false],
  ])("%s", async (_name, picture, id, drawn) => {
    set_service_base_url("https://service.invalid");
    serve(picture);
    act(() => view.root.render(<UserAvatarImage avatarId={id} alt="头像" />));
    // The view's load is the cache's shared one: once it settled, so has the view's handler.
    const loaded = load_avatar(service_avatar_address(id, api_base())!);
    if (drawn) await act(() => loaded);
    else await act(() => expect(loaded).rejects.toThrow(AvatarUnavailable));
    const sources = [...view.host.querySelectorAll("img")].map((img) => img.getAttribute("src"));
    expect(sources[0]).toMatch(/^\/user-avatars\/\d+\.jpg$/);
    expect(sources.slice(1).map((src) => src?.slice(0, 23))).toEqual(drawn ? ["data:image/jpeg;base64,"] : []);
  });
});
