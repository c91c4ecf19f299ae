// Long names as the message menu and the file displays show them.

/** The text when it has at most `max` code points, else its two ends joined by "...". */
export function truncate_middle(text: string, max = 40): string {
  const points = [...text];
  if (points.length <= max) return text;
  const keep = Math.max(1, Math.floor((max - 3) / 2));
  return `${points.slice(0, keep).join("")}...${points.slice(points.length - keep).join("")}`;
}
