import { QueryClient } from "@tanstack/react-query";
import { describe, expect, it } from "vitest";
import { install_fake_fetch, json_reply, use_signed_in_session } from "../../service/client/test-fetch";
import { attachment } from "../model/test-records";
import { file_access_query, parse_file_access, record_file_descriptor } from "./file-access";
import { REAL_PREVIEW } from "../../files/test-pictures";

use_signed_in_session();

describe("chat-record file access", () => {
  it.each([
    ["a JPEG preview kept with its size", { accessible: true, imagePreview: REAL_PREVIEW, imageWidth: 40, imageHeight: 30 }, { accessible: true, imagePreview: REAL_PREVIEW, imageWidth: 40, imageHeight: 30 }],
    ["a preview that is no JPEG unused", { accessible: true, imagePreview: "QUJD", imageWidth: 40, imageHeight: 30 }, { accessible: true }],
    ["an https: preview unused", { accessible: true, imagePreview: "https://example.invalid/x.jpg", imageWidth: 40, imageHeight: 30 }, { accessible: true }],
    ["a javascript: preview unused", { accessible: true, imagePreview: "javascript:alert(1)" }, { accessible: true }],
    ["a deleted file", { accessible: false, imagePreview: "QUJD" }, { accessible: false }],
  ])("%s", (_, reply, expected) => expect(parse_file_access(reply)).toEqual(expected));

  it("a reply without `accessible` is a failed check", () => expect(() => parse_file_access({})).toThrow("暂时无法检查文件状态"));

  it("asks for a preview only for images and videos without one, and merges it and the voice length", async () => {
    const { calls } = install_fake_fetch(() => json_reply(200, { accessible: true, imagePreview: REAL_PREVIEW, imageWidth: 8, imageHeight: 6 }));
    const client = new QueryClient();
    const image = attachment({ id: "img", mime: "image/png" });
    const pdf = attachment({ id: "doc" });
    const access = await client.fetchQuery(file_access_query("me", "s1", image));
    await client.fetchQuery(file_access_query("me", "s1", pdf));
    await client.fetchQuery(file_access_query("me", "s1", { ...image, id: "img2", imagePreview: REAL_PREVIEW }));
    expect(calls.map((c) => c.path)).toEqual(["/files/img/access?preview=1", "/files/doc/access", "/files/img2/access"]);
    expect(record_file_descriptor(image, access)).toMatchObject({ imagePreview: REAL_PREVIEW, imageWidth: 8, imageHeight: 6 });
    expect(record_file_descriptor(attachment({ mime: "audio/mpeg" }), { accessible: true }, 3200).voiceDurationMs).toBe(3200);
    expect(file_access_query("me", "s1", image)).toMatchObject({ staleTime: 0, refetchInterval: 15_000, retry: false });
  });
});
