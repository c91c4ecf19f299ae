// File sizes as the file displays, the composer and the direct-transfer panel show them.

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
