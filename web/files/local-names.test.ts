import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { file_kind, is_previewable, is_received_media } from "./file-kinds";
import { MIME_TABLE } from "./intake/mime";
import { local_file_name, MAX_NAME_BYTES } from "./local-names";

const table = JSON.parse(readFileSync(new URL("../../tests/contract/file-names.json", import.meta.url), "utf8")) as {
  cases: { name: string; local: string }[];
};

describe("local_file_name", () => {
  it.each(table.cases.map((c) => [c.name.length > 40 ? `${c.name.slice(0, 20)}…(${c.name.length})` : JSON.stringify(c.name), c] as const))(
    "%s",
    (_label, c) => {
      const local = local_file_name(c.name);
      expect(local).toBe(c.local);
      expect(new TextEncoder().encode(local).length).toBeLessThanOrEqual(MAX_NAME_BYTES);
      expect(local_file_name(local)).toBe(local);
    },
  );

  it("keeps the extension of a cut name", () => {
    expect(local_file_name(`${"长".repeat(100)}.pdf`).endsWith("长.pdf")).toBe(true);
  });
});

describe("the media rule of received files", () => {
  it.each([
    { filename: "photo.JPG", mime: "image/jpeg", size: 10, media: true, preview: true },
    { filename: "setup.exe", mime: "image/png", size: 10, media: false, preview: false },
    { filename: "clip.mp4", mime: "video/mp4", size: 100 * 1024 * 1024 + 1, media: true, preview: false },
    { filename: "song.mp3", mime: "audio/mpeg; rate=44100", size: 1, media: true, preview: true },
    { filename: "song.mp3", mime: "video/mp4", size: 1, media: false, preview: false },
    { filename: "report.pdf", mime: "application/pdf", size: 1, media: false, preview: false },
    { filename: "noext", mime: "image/png", size: 1, media: false, preview: false },
    { filename: "voice.OGA", mime: "audio/ogg", size: 1, media: true, preview: true },
    { filename: "clip.ogv", mime: "video/ogg", size: 1, media: true, preview: true },
    { filename: "clip.ogv", mime: "audio/ogg", size: 1, media: false, preview: false },
    { filename: "photo.jfif", mime: "image/jpeg", size: 1, media: true, preview: true },
    { filename: "photo.jpe", mime: "image/jpeg", size: 1, media: true, preview: true },
    { filename: "clip.qt", mime: "video/quicktime", size: 1, media: true, preview: true },
    { filename: "note.webm", mime: "audio/webm", size: 1, media: true, preview: true },
    { filename: "film.ogg", mime: "video/ogg", size: 1, media: true, preview: true },
    { filename: "cover.webm", mime: "image/webp", size: 1, media: false, preview: false },
    { filename: "photo.jfif.exe", mime: "image/jpeg", size: 1, media: false, preview: false },
  ])("$filename as $mime", (c) => {
    expect(is_received_media(c)).toBe(c.media);
    expect(is_previewable(c)).toBe(c.preview);
  });

  it("takes every media name this client sends with the type it declares for it", () => {
    const refused = Object.entries(MIME_TABLE)
      .filter(([, mime]) => /^(image|audio|video)\//.test(mime))
      .filter(([extension, mime]) => !is_received_media({ filename: `a.${extension}`, mime }));
    expect(refused).toEqual([]);
  });

  it("file_kind by the last extension", () => {
    expect([file_kind("a.tar.GZ"), file_kind("x"), file_kind("notes.md"), file_kind("a.weird")]).toEqual(["archive", "file", "document", "file"]);
  });
});
