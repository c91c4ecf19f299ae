import { preview_jpeg_url } from "../../files/image-header";

/** A received image preview as an image address, only when it passes the inline preview rule (a small JPEG, never a remote address). */
export const safe_image_preview = (value: unknown): string | null => preview_jpeg_url(value);
