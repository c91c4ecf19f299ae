// What kind of file a name and a type announce: the card's icon, and the one media rule that the
// block switch and previews use.

export type FileKind = "document" | "spreadsheet" | "presentation" | "archive" | "audio" | "video" | "image" | "code" | "file";

const KIND_EXTENSIONS: Record<Exclude<FileKind, "file">, string[]> = {
  document: ["doc", "docx", "odt", "rtf", "pdf", "txt", "md", "markdown", "log"],
  spreadsheet: ["xls", "xlsx", "csv", "ods", "tsv"],
  presentation: ["ppt", "pptx", "odp", "key"],
  archive: ["zip", "rar", "7z", "gz", "tar", "bz2", "xz", "zst", "tgz", "iso"],
  // The usual aliases follow each list: the media rule below needs every name a sender gives these types.
  audio: ["mp3", "wav", "flac", "aac", "ogg", "m4a", "opus", "wma", "oga", "spx", "mpga", "mp2", "wave", "m4b", "weba", "mka"],
  video: ["mp4", "mov", "mkv", "avi", "webm", "m4v", "wmv", "flv", "ogv", "qt", "mp4v", "mpg4"],
  image: ["jpg", "jpeg", "png", "gif", "webp", "bmp", "svg", "ico", "tif", "tiff", "heic", "avif", "jpe", "jfif", "pjpeg", "pjp", "apng", "svgz", "heif"],
  code: ["js", "jsx", "ts", "tsx", "mjs", "cjs", "json", "html", "css", "scss", "less", "xml", "yml", "yaml", "toml", "ini", "py", "rs", "go", "java", "c", "h", "cpp", "hpp", "cs", "sh", "ps1", "sql"],
};

const KIND_OF_EXTENSION = new Map<string, FileKind>(
  Object.entries(KIND_EXTENSIONS).flatMap(([kind, extensions]) => extensions.map((e) => [e, kind as FileKind] as const)),
);

/** The kind by the extension (after the last ".", lower case); "file" without one. */
export function file_kind(filename: string): FileKind {
  const dot = filename.lastIndexOf(".");
  if (dot < 0) return "file";
  return KIND_OF_EXTENSION.get(filename.slice(dot + 1).toLowerCase()) ?? "file";
}

const MEDIA_TYPE = /^(?:image|audio|video)\/[A-Za-z0-9!#$%&'+.^_`|~-]+$/i;

/** Pictures, audio and video told apart from other files: the type before any ";" (trimmed) is image/, audio/ or video/ with a token subtype, in any case. */
export function is_media_mime(mime: string): boolean {
  if (typeof mime !== "string") return false;
  return MEDIA_TYPE.test(mime.split(";", 1)[0]!.trim());
}

// Containers that hold sound alone as well as pictures: "a.webm" may rightly be audio/webm,
// "a.ogg" video/ogg, "a.mp4" audio/mp4.
const EITHER_AUDIO_OR_VIDEO = new Set(["ogg", "webm", "mp4", "mkv"]);

/**
 * The media kind on which the sender's type and the name's extension agree, else null: a type
 * alone would let "setup.exe" labelled image/png pass.
 */
export function received_media_kind(file: { filename: string; mime: string }): "image" | "audio" | "video" | null {
  if (!is_media_mime(file.mime)) return null;
  const top = file.mime.split(";", 1)[0]!.trim().split("/", 1)[0]!.toLowerCase() as "image" | "audio" | "video";
  const kind = file_kind(file.filename);
  if (kind === top) return top;
  const dot = file.filename.lastIndexOf(".");
  const extension = dot < 0 ? "" : file.filename.slice(dot + 1).toLowerCase();
  return top !== "image" && EITHER_AUDIO_OR_VIDEO.has(extension) ? top : null;
}

/** A received file counts as media only when the sender's type and the name's extension agree. */
export function is_received_media(file: { filename: string; mime: string }): boolean {
  return received_media_kind(file) !== null;
}

export const PREVIEW_SIZE_LIMIT = 100 * 1024 * 1024;

/** A received file shown inline: agreed media of at most 100 MiB. */
export function is_previewable(file: { filename: string; mime: string; size: number }): boolean {
  return is_received_media(file) && file.size <= PREVIEW_SIZE_LIMIT;
}
