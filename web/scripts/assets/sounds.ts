import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

export const SAMPLE_RATE = 44100;
const BIT_RATE = 96;

type Partial = readonly [ratio: number, amplitude: number];
type Note = {
  at: number; // seconds from the start
  from: number; // Hz at the start of the note
  to?: number; // Hz at its end, for a glide
  length: number; // seconds
  decay: number; // time constant of the exponential decay, seconds
  gain: number;
};
export type SoundDesign = { name: string; title: string; length: number; partials: readonly Partial[]; notes: readonly Note[] };

const SOFT: readonly Partial[] = [
  [1, 1],
  [2, 0.22],
  [3, 0.07],
];
const BELL: readonly Partial[] = [
  [1, 1],
  [2.01, 0.34],
  [3.02, 0.14],
  [4.13, 0.05],
];

export const SOUNDS: readonly SoundDesign[] = [
  {
    name: "message-sent",
    title: "Quorvin message sent",
    length: 0.34,
    partials: SOFT,
    notes: [
      { at: 0, from: 880, length: 0.14, decay: 0.05, gain: 0.7 },
      { at: 0.06, from: 1318.5, length: 0.26, decay: 0.08, gain: 1 },
    ],
  },
  {
    name: "message-received",
    title: "Quorvin message received",
    length: 0.72,
    partials: BELL,
    notes: [
      { at: 0, from: 1046.5, length: 0.5, decay: 0.14, gain: 0.85 },
      { at: 0.12, from: 784, length: 0.6, decay: 0.2, gain: 1 },
    ],
  },
  {
    name: "notification",
    title: "Quorvin notification",
    length: 0.95,
    partials: BELL,
    notes: [
      { at: 0, from: 659.25, length: 0.6, decay: 0.18, gain: 0.8 },
      { at: 0.1, from: 830.6, length: 0.6, decay: 0.18, gain: 0.85 },
      { at: 0.2, from: 987.8, length: 0.75, decay: 0.26, gain: 1 },
    ],
  },
  {
    name: "message-deleted",
    title: "Quorvin message deleted",
    length: 0.32,
    partials: SOFT,
    notes: [{ at: 0, from: 620, to: 360, length: 0.3, decay: 0.09, gain: 1 }],
  },
];

/** Sums the notes' sine partials under a short attack and an exponential decay, peak 0.6. */
export function synthesise(design: SoundDesign): Float32Array {
  const total = Math.round(design.length * SAMPLE_RATE);
  const out = new Float32Array(total);
  const attack = 0.006 * SAMPLE_RATE;
  const release = 0.02 * SAMPLE_RATE;
  for (const note of design.notes) {
    const start = Math.round(note.at * SAMPLE_RATE);
    const count = Math.min(Math.round(note.length * SAMPLE_RATE), total - start);
    let phase = 0;
    for (let i = 0; i < count; i += 1) {
      const t = i / SAMPLE_RATE;
      const progress = i / count;
      const freq = note.to === undefined ? note.from : note.from * Math.pow(note.to / note.from, progress);
      phase += (2 * Math.PI * freq) / SAMPLE_RATE;
      let envelope = Math.exp(-t / note.decay);
      if (i < attack) envelope *= i / attack;
      if (count - i < release) envelope *= (count - i) / release;
      let value = 0;
      for (const [ratio, amplitude] of design.partials) value += amplitude * Math.sin(phase * ratio);
      out[start + i] = (out[start + i] as number) + value * envelope * note.gain;
    }
  }
  let peak = 0;
  for (const v of out) peak = Math.max(peak, Math.abs(v));
  const scale = peak > 0 ? 0.6 / peak : 0;
  for (let i = 0; i < total; i += 1) out[i] = (out[i] as number) * scale;
  return out;
}

type Mp3Encoder = { encodeBuffer(samples: Int16Array): Int8Array; flush(): Int8Array };
type LameModule = { Mp3Encoder: new (channels: number, rate: number, kbps: number) => Mp3Encoder };

let lame: LameModule | undefined;

/**
 * lamejs's module build leaks globals between its files and fails under strict module
 * evaluation, so the single-file build is evaluated as one sloppy-mode function instead.
 */
function load_lame(): LameModule {
  if (!lame) {
    const require = createRequire(import.meta.url);
    const source = readFileSync(require.resolve("lamejs/lame.all.js"), "utf8");
    lame = new Function(`${source}\nreturn lamejs;`)() as LameModule;
  }
  return lame;
}

export function encode_mp3(samples: Float32Array): Uint8Array {
  const pcm = new Int16Array(samples.length);
  for (let i = 0; i < samples.length; i += 1) {
    pcm[i] = Math.max(-32768, Math.min(32767, Math.round((samples[i] as number) * 32767)));
  }
  const encoder = new (load_lame().Mp3Encoder)(1, SAMPLE_RATE, BIT_RATE);
  const parts: Uint8Array[] = [];
  const block = 1152;
  for (let i = 0; i < pcm.length; i += block) {
    const chunk = encoder.encodeBuffer(pcm.subarray(i, i + block));
    if (chunk.length) parts.push(new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.length).slice());
  }
  const tail = encoder.flush();
  if (tail.length) parts.push(new Uint8Array(tail.buffer, tail.byteOffset, tail.length).slice());
  return concat(parts);
}

/** An ID3v2.3 tag with a title frame; the asset server identifies MP3 files by it. */
export function id3_tag(title: string): Uint8Array {
  const text = Buffer.from(title, "latin1");
  const frame = new Uint8Array(10 + 1 + text.length);
  frame.set(Buffer.from("TIT2", "latin1"), 0);
  new DataView(frame.buffer).setUint32(4, 1 + text.length);
  frame[10] = 0; // ISO-8859-1
  frame.set(text, 11);
  const header = new Uint8Array(10);
  header.set(Buffer.from("ID3", "latin1"), 0);
  header[3] = 3;
  header[4] = 0;
  header[5] = 0;
  const size = frame.length;
  // The tag size is "synchsafe": seven bits per byte.
  header[6] = (size >>> 21) & 0x7f;
  header[7] = (size >>> 14) & 0x7f;
  header[8] = (size >>> 7) & 0x7f;
  header[9] = size & 0x7f;
  return concat([header, frame]);
}

export function sound_file(design: SoundDesign): Uint8Array {
  return concat([id3_tag(design.title), encode_mp3(synthesise(design))]);
}

function concat(parts: readonly Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((sum, p) => sum + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}
