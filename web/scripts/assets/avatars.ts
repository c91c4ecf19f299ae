import { between, n, pick, seeded_random, type Random } from "./prng";

/** Edge length of every built-in avatar, in pixels. */
export const AVATAR_SIZE = 240;
export const USER_AVATAR_COUNT = 31;
export const GROUP_AVATAR_COUNT = 9;

const S = AVATAR_SIZE;

type Palette = { back: string; light: string; dark: string; accent: string };

/** HSL to #rrggbb; the SVG renderer takes hex colours most reliably. */
function hsl(h: number, s: number, l: number): string {
  const hue = ((h % 360) + 360) % 360;
  const sat = s / 100;
  const light = l / 100;
  const chroma = (1 - Math.abs(2 * light - 1)) * sat;
  const channel = (k: number) => {
    const t = (k + hue / 30) % 12;
    const value = light - chroma / 2 * Math.max(-1, Math.min(t - 3, 9 - t, 1));
    return Math.round(value * 255).toString(16).padStart(2, "0");
  };
  return `#${channel(0)}${channel(8)}${channel(4)}`;
}

/** Hues walk the golden angle so neighbouring ids never share a colour family. */
function palette(index: number, random: Random): Palette {
  const hue = (index * 137.508 + 24) % 360;
  return {
    back: hsl(hue, between(random, 48, 62), between(random, 46, 56)),
    light: hsl(hue + between(random, 18, 40), between(random, 60, 78), between(random, 78, 86)),
    dark: hsl(hue - between(random, 20, 45), between(random, 45, 60), between(random, 24, 32)),
    accent: hsl(hue + 180 + between(random, -25, 25), between(random, 60, 75), between(random, 58, 66)),
  };
}

function svg(body: string, back: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${S}" height="${S}" viewBox="0 0 ${S} ${S}"><rect width="${S}" height="${S}" fill="${back}"/>${body}</svg>`;
}

type Motif = (p: Palette, random: Random) => string;

const rings: Motif = (p, random) => {
  const cx = between(random, 0.3, 0.7) * S;
  const cy = between(random, 0.3, 0.7) * S;
  const step = between(random, 20, 30);
  const colours = [p.light, p.back, p.dark, p.back, p.accent];
  let out = "";
  for (let i = 7; i >= 1; i -= 1) {
    out += `<circle cx="${n(cx)}" cy="${n(cy)}" r="${n(i * step)}" fill="${colours[i % colours.length]}"/>`;
  }
  return out;
};

const stripes: Motif = (p, random) => {
  const angle = pick(random, [-45, -30, 30, 45, 60]);
  const width = between(random, 22, 34);
  let out = `<g transform="rotate(${angle} ${S / 2} ${S / 2})">`;
  for (let x = -S, i = 0; x < 2 * S; x += width, i += 1) {
    const fill = i % 3 === 0 ? p.light : i % 3 === 1 ? p.back : p.dark;
    out += `<rect x="${n(x)}" y="${-S}" width="${n(width)}" height="${3 * S}" fill="${fill}"/>`;
  }
  return `${out}</g>`;
};

const truchet: Motif = (p, random) => {
  const cells = 4;
  const c = S / cells;
  let out = "";
  for (let y = 0; y < cells; y += 1) {
    for (let x = 0; x < cells; x += 1) {
      const corner = Math.floor(random() * 4);
      const ox = x * c + (corner === 1 || corner === 2 ? c : 0);
      const oy = y * c + (corner >= 2 ? c : 0);
      const fill = (x + y) % 2 === 0 ? p.light : p.dark;
      out += `<circle cx="${n(ox)}" cy="${n(oy)}" r="${n(c)}" fill="${fill}" clip-path="url(#c${x}${y})"/>`;
      out += `<clipPath id="c${x}${y}"><rect x="${n(x * c)}" y="${n(y * c)}" width="${n(c)}" height="${n(c)}"/></clipPath>`;
    }
  }
  return out;
};

const overlaps: Motif = (p, random) => {
  const colours = [p.light, p.accent, p.dark];
  return colours
    .map((fill, i) => {
      const angle = (i / 3) * Math.PI * 2 + between(random, 0, 1);
      const cx = S / 2 + Math.cos(angle) * S * 0.17;
      const cy = S / 2 + Math.sin(angle) * S * 0.17;
      return `<circle cx="${n(cx)}" cy="${n(cy)}" r="${n(S * between(random, 0.26, 0.32))}" fill="${fill}" opacity="0.78"/>`;
    })
    .join("");
};

const triangles: Motif = (p, random) => {
  const cells = 3;
  const c = S / cells;
  let out = "";
  for (let y = 0; y < cells; y += 1) {
    for (let x = 0; x < cells; x += 1) {
      const x0 = x * c;
      const y0 = y * c;
      const fill = pick(random, [p.light, p.dark, p.accent, p.back]);
      const points =
        random() < 0.5
          ? `${n(x0)},${n(y0)} ${n(x0 + c)},${n(y0)} ${n(x0)},${n(y0 + c)}`
          : `${n(x0 + c)},${n(y0)} ${n(x0 + c)},${n(y0 + c)} ${n(x0)},${n(y0 + c)}`;
      out += `<polygon points="${points}" fill="${fill}"/>`;
    }
  }
  return out;
};

const sunrise: Motif = (p, random) => {
  const horizon = between(random, 0.55, 0.68) * S;
  const radius = between(random, 0.28, 0.36) * S;
  const cx = between(random, 0.35, 0.65) * S;
  return (
    `<circle cx="${n(cx)}" cy="${n(horizon)}" r="${n(radius)}" fill="${p.light}"/>` +
    `<circle cx="${n(cx)}" cy="${n(horizon)}" r="${n(radius * 0.62)}" fill="${p.accent}"/>` +
    `<rect x="0" y="${n(horizon)}" width="${S}" height="${n(S - horizon)}" fill="${p.dark}"/>` +
    `<rect x="0" y="${n(horizon + 18)}" width="${S}" height="10" fill="${p.back}" opacity="0.6"/>`
  );
};

const chevrons: Motif = (p, random) => {
  const step = between(random, 34, 44);
  const colours = [p.light, p.dark, p.accent];
  let out = "";
  for (let i = -1, k = 0; i * step < S + step; i += 1, k += 1) {
    const y = i * step;
    out += `<polyline points="-10,${n(y + step)} ${S / 2},${n(y)} ${S + 10},${n(y + step)}" fill="none" stroke="${colours[k % 3]}" stroke-width="${n(step * 0.42)}" stroke-linejoin="round"/>`;
  }
  return out;
};

const USER_MOTIFS: readonly Motif[] = [rings, stripes, truchet, overlaps, triangles, sunrise, chevrons];

export function user_avatar_svg(id: number): string {
  const random = seeded_random(`user-avatar-${id}`);
  const colours = palette(id, random);
  const motif = USER_MOTIFS[(id - 1) % USER_MOTIFS.length] as Motif;
  return svg(motif(colours, random), colours.back);
}

/** Group pictures show a small gathering of shapes, so they read as "many" beside user pictures. */
export function group_avatar_svg(id: number): string {
  const random = seeded_random(`group-avatar-${id}`);
  const colours = palette(id + 40, random);
  const members = 3 + (id % 3);
  const radius = members === 3 ? 44 : members === 4 ? 38 : 33;
  const spread = members === 3 ? 52 : 58;
  const turn = between(random, 0, Math.PI * 2);
  const fills = [colours.light, colours.accent, colours.dark, colours.light, colours.accent];
  let body = `<circle cx="${S / 2}" cy="${S / 2}" r="${n(S * 0.42)}" fill="${colours.dark}" opacity="0.35"/>`;
  for (let i = 0; i < members; i += 1) {
    const angle = turn + (i / members) * Math.PI * 2;
    const cx = S / 2 + Math.cos(angle) * spread;
    const cy = S / 2 + Math.sin(angle) * spread;
    const shape =
      (id + i) % 2 === 0
        ? `<circle cx="${n(cx)}" cy="${n(cy)}" r="${radius}" fill="${fills[i]}"/>`
        : `<rect x="${n(cx - radius)}" y="${n(cy - radius)}" width="${2 * radius}" height="${2 * radius}" rx="${n(radius * 0.45)}" fill="${fills[i]}"/>`;
    body += shape;
  }
  body += `<circle cx="${S / 2}" cy="${S / 2}" r="14" fill="#ffffff" opacity="0.9"/>`;
  return svg(body, colours.back);
}

/** The self-chat for moving files between one's own devices: a tray with arrows up and down. */
export function file_assistant_svg(): string {
  const body =
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#1f9e7a"/><stop offset="1" stop-color="#13799a"/></linearGradient></defs>` +
    `<rect width="${S}" height="${S}" fill="url(#g)"/>` +
    `<path d="M52 132 L52 176 Q52 188 64 188 L176 188 Q188 188 188 176 L188 132" fill="none" stroke="#ffffff" stroke-width="16" stroke-linecap="round" stroke-linejoin="round"/>` +
    `<path d="M92 146 L92 64 M68 88 L92 64 L116 88" fill="none" stroke="#ffffff" stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>` +
    `<path d="M148 64 L148 146 M124 122 L148 146 L172 122" fill="none" stroke="#d6f5ea" stroke-width="14" stroke-linecap="round" stroke-linejoin="round"/>`;
  return svg(body, "#1f9e7a");
}
