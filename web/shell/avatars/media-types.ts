// Pictures, audio and video told apart from other files by their MIME type.

const MEDIA_TYPE = /^(?:image|audio|video)\/[A-Za-z0-9!#$%&'+.^_`|~-]+$/i;

/** True when the type before any ";" (trimmed) is image/, audio/ or video/ with a token subtype. */
export function is_media_mime(type: string): boolean {
  if (typeof type !== "string") return false;
  return MEDIA_TYPE.test(type.split(";", 1)[0]!.trim());
}
