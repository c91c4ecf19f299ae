// Sizes and long names as the message menu and the file displays show them.

const UNITS = ["KB", "MB", "GB", "TB"] as const;

/** Decimal units from KB upward; negatives and unreadable sizes count as 0. */
export function format_file_size(bytes: number | string): string {
  const raw = typeof bytes === "string" ? Number(bytes) : bytes;
  let value = Number.isFinite(raw) && raw > 0 ? raw / 1000 : 0;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const digits = value < 10 ? 2 : value < 100 ? 1 : 0;
  return `${value.toFixed(digits)} ${UNITS[unit]}`;
}

/** The text when it has at most `max` code points, else its two ends joined by "...". */
export function truncate_middle(text: string, max = 40): string {
  const points = [...text];
  if (points.length <= max) return text;
  const keep = Math.max(1, Math.floor((max - 3) / 2));
  return `${points.slice(0, keep).join("")}...${points.slice(points.length - keep).join("")}`;
}
