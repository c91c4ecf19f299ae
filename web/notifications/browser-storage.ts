/** The page's storage of that kind, or null where reaching it throws (storage switched off). */
export function browser_storage(kind: "localStorage" | "sessionStorage"): Storage | null {
  try {
    return globalThis[kind] ?? null;
  } catch {
    return null;
  }
}
