import type { Page } from "playwright-core";

export type Rgba = [number, number, number, number];

/** Resolves colour tokens to 8-bit RGBA by painting them on a canvas. */
export function token_colours(page: Page, tokens: readonly string[]): Promise<Record<string, Rgba>> {
  return page.evaluate((names) => {
    const probe = document.createElement("span");
    document.body.append(probe);
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D;
    const out: Record<string, number[]> = {};
    for (const name of names) {
      probe.style.color = `var(${name})`;
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = getComputedStyle(probe).color;
      ctx.fillRect(0, 0, 1, 1);
      out[name] = Array.from(ctx.getImageData(0, 0, 1, 1).data);
    }
    probe.remove();
    return out;
  }, tokens) as Promise<Record<string, Rgba>>;
}

/** Parses "#rrggbb", "rgba(r, g, b, a)" or an "r, g, b" triple into 8-bit RGBA (alpha × 255). */
export function parse_colour(text: string): Rgba {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text);
  if (hex) return [parseInt(hex[1]!, 16), parseInt(hex[2]!, 16), parseInt(hex[3]!, 16), 255];
  const parts = text.replace(/^rgba?\(|\)$/g, "").split(",").map((p) => Number(p.trim()));
  return [parts[0]!, parts[1]!, parts[2]!, Math.round((parts[3] ?? 1) * 255)];
}

export function close_to(actual: Rgba, expected: Rgba, tolerance = 1): boolean {
  return actual.every((value, i) => Math.abs(value - expected[i]!) <= tolerance);
}

export async function set_theme_attribute(page: Page, value: string): Promise<void> {
  await page.evaluate((v) => document.documentElement.setAttribute("data-theme", v), value);
}

export function box(page: Page, selector: string) {
  return page.locator(selector).first().evaluate((element) => {
    const rect = element.getBoundingClientRect();
    return { width: rect.width, height: rect.height, x: rect.x, y: rect.y };
  });
}

export function computed(page: Page, selector: string, property: string): Promise<string> {
  return page
    .locator(selector)
    .first()
    .evaluate((element, name) => getComputedStyle(element).getPropertyValue(name), property);
}
