// Cover art of an MP4 file, found by walking its boxes through Blob.slice reads (the file is
// never read whole): moov → udta/meta → meta → ilst → covr → data. Box sizes are BigInts, so a
// 64-bit size above 2^53 cannot pass the parent's end by rounding.

const MAX_BOXES = 512;
const MAX_PICTURE = 4 * 1024 * 1024;
const JPEG_KIND = 13;
const PNG_KIND = 14;

export type PictureDecoder<P> = (picture: Blob) => Promise<P>;

type Level = "top" | "moov" | "udta" | "meta" | "ilst" | "covr";

const CHILDREN: Record<Level, Readonly<Record<string, Level>>> = {
  top: { moov: "moov" },
  moov: { udta: "udta", meta: "meta" },
  udta: { meta: "meta" },
  meta: { ilst: "ilst" },
  ilst: { covr: "covr" },
  covr: {},
};

async function read(blob: Blob, start: bigint, end: bigint): Promise<DataView> {
  return new DataView(await blob.slice(Number(start), Number(end)).arrayBuffer());
}

const type_of = (view: DataView) => String.fromCharCode(view.getUint8(4), view.getUint8(5), view.getUint8(6), view.getUint8(7));

/**
 * The first decodable cover picture (kind 13 JPEG or 14 PNG) of the file, or null. At most 512
 * boxes are visited; a size below its header or beyond its parent's end stops that level.
 */
export async function mp4_cover_art<P>(blob: Blob, decode: PictureDecoder<P>): Promise<P | null> {
  let visited = 0;
  const walk = async (start: bigint, end: bigint, level: Level): Promise<P | null> => {
    let at = start;
    while (at + 8n <= end) {
      if (visited >= MAX_BOXES) return null;
      visited++;
      const head = await read(blob, at, at + 16n > end ? end : at + 16n);
      const small = BigInt(head.getUint32(0));
      const type = type_of(head);
      let header = 8n;
      let size = small;
      if (small === 1n) {
        if (head.byteLength < 16) return null;
        header = 16n;
        size = head.getBigUint64(8);
      } else if (small === 0n) {
        size = end - at;
      }
      if (size < header || at + size > end) return null;
      const box_end = at + size;
      const payload = at + header;
      if (level === "covr") {
        const length = box_end - payload;
        if (type === "data" && length > 8n && length <= BigInt(MAX_PICTURE)) {
          const data = await read(blob, payload, box_end);
          const kind = data.getUint32(0) & 0xffffff;
          if (kind === JPEG_KIND || kind === PNG_KIND) {
            const picture = new Blob([new Uint8Array(data.buffer as ArrayBuffer, 8)], { type: kind === JPEG_KIND ? "image/jpeg" : "image/png" });
            try {
              return await decode(picture);
            } catch {
              // An undecodable picture: the walk goes on.
            }
          }
        }
      } else {
        const next = CHILDREN[level][type];
        if (next) {
          // The meta payload starts after 4 bytes of version and flags.
          const found = await walk(next === "meta" ? payload + 4n : payload, box_end, next);
          if (found !== null) return found;
        }
      }
      at = box_end;
    }
    return null;
  };
  return walk(0n, BigInt(blob.size), "top");
}
