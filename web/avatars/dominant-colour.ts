// The border colour of a bordered group avatar: the picture's dominant colour. The picture is
// drawn at 24 × 24; pixels with alpha below 128 are skipped; each pixel falls into one of 512
// buckets by the top three bits of red, green and blue, greyish pixels (channels within 20 of
// each other) weighing 0.35; the heaviest bucket's mean colour wins. Results are kept per picture
// (256, the oldest dropped first); a picture that cannot be read has no colour.

export const COLOUR_SIDE = 24;
const GREY_SPREAD = 20;
const GREY_WEIGHT = 0.35;

export interface PixelData {
  data: ArrayLike<number>;
}

/** "rgb(r, g, b)" of the heaviest bucket, or null when every pixel is transparent. */
export function dominant_colour(pixels: PixelData): string | null {
  const weight = new Float64Array(512);
  const sums = new Float64Array(512 * 3);
  const counts = new Uint32Array(512);
  const d = pixels.data;
  for (let i = 0; i + 3 < d.length; i += 4) {
    if (d[i + 3]! < 128) continue;
    const r = d[i]!;
    const g = d[i + 1]!;
    const b = d[i + 2]!;
    const bucket = ((r >> 5) << 6) | ((g >> 5) << 3) | (b >> 5);
    weight[bucket] += Math.max(r, g, b) - Math.min(r, g, b) < GREY_SPREAD ? GREY_WEIGHT : 1;
    sums[bucket * 3] += r;
    sums[bucket * 3 + 1] += g;
    sums[bucket * 3 + 2] += b;
    counts[bucket] += 1;
  }
  let best = -1;
  for (let k = 0; k < 512; k++) if (counts[k]! > 0 && (best < 0 || weight[k]! > weight[best]!)) best = k;
  if (best < 0) return null;
  const n = counts[best]!;
  const mean = (c: number) => Math.round(sums[best * 3 + c]! / n);
  return `rgb(${mean(0)}, ${mean(1)}, ${mean(2)})`;
}
