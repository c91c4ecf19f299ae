/**
 * The product mark: a speech bubble on a blue-to-teal tile, with a two-peaked ridge and a
 * drift of mist inside the bubble. Drawn on a 512 unit grid; every raster icon is rendered
 * from this one SVG.
 */
export function mark_svg(): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#1467d2"/>
      <stop offset="1" stop-color="#17a9b5"/>
    </linearGradient>
    <linearGradient id="ridge" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#1467d2"/>
      <stop offset="1" stop-color="#1590c4"/>
    </linearGradient>
    <clipPath id="bubble-clip">
      <circle cx="262" cy="236" r="158"/>
    </clipPath>
  </defs>
  <rect width="512" height="512" rx="118" fill="url(#tile)"/>
  <path d="M150 338 L104 424 L214 384 Z" fill="#ffffff"/>
  <circle cx="262" cy="236" r="158" fill="#ffffff"/>
  <g clip-path="url(#bubble-clip)">
    <path d="M92 420 L92 318 L208 196 L262 252 L322 174 L440 318 L440 420 Z" fill="url(#ridge)"/>
    <path d="M208 196 L232 221 L214 236 L196 222 Z M322 174 L352 210 L330 228 L308 206 Z" fill="#d9f1f7"/>
    <rect x="132" y="306" width="168" height="22" rx="11" fill="#ffffff" opacity="0.9"/>
    <rect x="254" y="344" width="150" height="22" rx="11" fill="#ffffff" opacity="0.75"/>
  </g>
</svg>
`;
}
