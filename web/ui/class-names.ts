/** Joins class names, skipping empty parts; the caller's classes come last. */
export function class_names(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(" ");
}
