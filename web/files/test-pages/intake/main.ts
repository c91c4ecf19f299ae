// The intake's previews and digests on a real page, driven by files/intake/intake.browser.test.ts.
import { blake3 } from "@noble/hashes/blake3.js";
import { picked_file_digest } from "../../intake/digest";
import { attachment_previews, make_image_preview, VIDEO_PLACEHOLDER, video_preview, type PreviewInfo } from "../../intake/previews";

const canvas_blob = (width: number, height: number, type: string) =>
  new Promise<Blob>((resolve, reject) => {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d")!;
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, "#2a6df4");
    gradient.addColorStop(1, "#f4b52a");
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error("no blob"))), type);
  });

const image_size = (src: string) =>
  new Promise<[number, number]>((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
    img.onerror = () => reject(new Error("undecodable preview"));
    img.src = src;
  });

/** A WebM of about a second, recorded from a canvas stream. */
async function record_webm(width: number, height: number): Promise<Blob> {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d")!;
  const stream = canvas.captureStream(30);
  const recorder = new MediaRecorder(stream, { mimeType: "video/webm" });
  const parts: Blob[] = [];
  recorder.ondataavailable = (e) => parts.push(e.data);
  const stopped = new Promise((r) => (recorder.onstop = r));
  recorder.start(100);
  const start = performance.now();
  await new Promise<void>((resolve) => {
    const draw = () => {
      const t = performance.now() - start;
      context.fillStyle = `hsl(${Math.round(t / 4) % 360} 70% 50%)`;
      context.fillRect(0, 0, width, height);
      context.fillStyle = "#fff";
      context.fillRect((t / 5) % width, height / 3, 40, 40);
      if (t < 1_200) requestAnimationFrame(draw);
      else resolve();
    };
    draw();
  });
  recorder.stop();
  await stopped;
  return new Blob(parts, { type: "video/webm" });
}

// A small MP4 box writer: the cover inside moov/udta/meta/ilst/covr, and an mdat of noise.
const u32 = (n: number) => new Uint8Array([n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255]);
const ascii = (s: string) => new Uint8Array([...s].map((c) => c.charCodeAt(0)));
function cat(...parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.byteLength, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.byteLength;
  }
  return out;
}
const box = (type: string, ...children: Uint8Array[]) => {
  const body = cat(...children);
  return cat(u32(body.byteLength + 8), ascii(type), body);
};

async function mp4_with_cover(width: number, height: number): Promise<Blob> {
  const png = new Uint8Array(await (await canvas_blob(width, height, "image/png")).arrayBuffer());
  const noise = crypto.getRandomValues(new Uint8Array(4096));
  const file = cat(
    box("ftyp", ascii("isom"), u32(512), ascii("isomiso2mp41")),
    box("moov", box("trak", noise.subarray(0, 512)), box("udta", box("meta", u32(0), box("hdlr", new Uint8Array(25)), box("ilst", box("covr", box("data", u32(14), u32(0), png)))))),
    box("mdat", noise),
  );
  return new Blob([file as Uint8Array<ArrayBuffer>], { type: "video/mp4" });
}

const plain = (info: PreviewInfo | undefined) => (info ? { ...info, blob: info.blob ? info.blob.size : undefined } : null);

const intake = {
  async image_preview(width: number, height: number) {
    const file = new File([await canvas_blob(width, height, "image/png")], "a.png", { type: "image/png" });
    const url = URL.createObjectURL(file);
    await make_image_preview(file, file, url);
    URL.revokeObjectURL(url);
    const info = attachment_previews.get(file);
    return { info: plain(info), decoded: info?.imagePreview ? await image_size(`data:image/jpeg;base64,${info.imagePreview}`) : null };
  },
  async video(kind: "webm" | "mp4-cover" | "random") {
    const blob = kind === "webm" ? await record_webm(320, 240) : kind === "mp4-cover" ? await mp4_with_cover(640, 360) : new Blob([crypto.getRandomValues(new Uint8Array(65536))]);
    const file = new File([blob], kind === "webm" ? "a.webm" : "a.mp4", { type: kind === "webm" ? "video/webm" : "video/mp4" });
    attachment_previews.set(file, { ...VIDEO_PLACEHOLDER });
    let error: string | null = null;
    try {
      await video_preview(file, file);
    } catch (e) {
      error = e instanceof Error ? e.message : String(e);
    }
    const info = attachment_previews.get(file);
    return { info: plain(info), error, decoded: info?.imagePreview ? await image_size(`data:image/jpeg;base64,${info.imagePreview}`) : null };
  },
  /** The worker's digests of random files of these sizes beside BLAKE3 made here. */
  async digests(sizes: number[]) {
    return Promise.all(
      sizes.map(async (size) => {
        const bytes = new Uint8Array(size);
        for (let at = 0; at < size; at += 65536) crypto.getRandomValues(bytes.subarray(at, Math.min(size, at + 65536)));
        const expected = btoa(String.fromCharCode(...blake3(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
        return { size, digest: await picked_file_digest(new File([bytes], `f${size}.bin`)), expected };
      }),
    );
  },
  /** Hashes a File of `mib` MiB and reports the long tasks seen meanwhile, and the digest made here afterwards. */
  async hash(mib: number) {
    const bytes = new Uint8Array(mib * 1024 * 1024);
    for (let at = 0; at < bytes.byteLength; at += 65536) crypto.getRandomValues(bytes.subarray(at, at + 65536));
    const file = new File([bytes], "big.bin");
    await new Promise((r) => setTimeout(r, 100));
    const long: number[] = [];
    const observer = new PerformanceObserver((list) => long.push(...list.getEntries().map((e) => e.duration)));
    observer.observe({ type: "longtask" });
    const start = performance.now();
    const digest = await picked_file_digest(file);
    const ms = performance.now() - start;
    await new Promise((r) => setTimeout(r, 100));
    observer.disconnect();
    const expected = btoa(String.fromCharCode(...blake3(bytes))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
    return { digest, expected, ms, long };
  },
};

declare global {
  interface Window {
    __intake: typeof intake;
  }
}
window.__intake = intake;

