/** Small seeded generator (mulberry32) so every asset comes out byte-identical on each run. */
export type Random = () => number;

export function seeded_random(seed: string): Random {
  // FNV-1a folds the seed text into the 32-bit state.
  let state = 0x811c9dc5;
  for (let i = 0; i < seed.length; i += 1) {
    state ^= seed.charCodeAt(i);
    state = Math.imul(state, 0x01000193) >>> 0;
  }
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function pick<T>(random: Random, items: readonly T[]): T {
  return items[Math.floor(random() * items.length)] as T;
}

export function between(random: Random, low: number, high: number): number {
  return low + (high - low) * random();
}

/** Rounds for SVG output: keeps files short and independent of float noise. */
export function n(value: number): string {
  return String(Math.round(value * 100) / 100);
}
