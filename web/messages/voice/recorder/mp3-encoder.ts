// The encoder worker's rules, apart from the worker: PCM of one recording is gathered at the
// microphone's rate (up to 60 s), resampled to 24 kHz and encoded as 32 kbps mono MP3 by
// recorder-core's own lamejs build, which sets the output rate to the input rate (24 kHz frames).
import Recorder from "recorder-core";
import "recorder-core/src/engine/mp3-engine.js";
import { is_valid_input_rate, max_samples, VOICE_MAX_MS, VOICE_MIN_MS, VOICE_MP3_KBPS, VOICE_MP3_SAMPLE_RATE } from "../voice-rules";

export type EncoderRequest = { type: "init"; sampleRate: number } | { type: "pcm"; pcm: unknown } | { type: "finish" } | { type?: unknown };
export type EncoderReply = { blob: Blob; durationMs: number } | { error: string };

export const ENCODING_INIT = "语音正在编码，请勿重复初始化";
export const ENCODING_FINISH = "语音正在编码，请勿重复结束";
export const PCM_INVALID = "语音PCM数据无效";
export const RATE_UNSUPPORTED = "麦克风采样率不受支持";
export const TOO_SHORT = "说话时间太短，请至少录制1秒";
export const WORKER_ENCODE_FAILED = "语音编码失败，请重试";

const ENCODE_BLOCK = 57_600;

const next_turn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** The MP3 bytes of `pcm` (16-bit mono at `rate`), at 24 kHz and 32 kbps; other messages are taken between blocks. */
export async function encode_mp3(pcm: Int16Array, rate: number): Promise<Uint8Array> {
  const lame = Recorder.lamejs;
  if (!lame) throw new Error(WORKER_ENCODE_FAILED);
  const samples = rate === VOICE_MP3_SAMPLE_RATE ? pcm : Recorder.SampleData([pcm], rate, VOICE_MP3_SAMPLE_RATE).data;
  const encoder = new lame.Mp3Encoder(1, VOICE_MP3_SAMPLE_RATE, VOICE_MP3_KBPS);
  const parts: Uint8Array[] = [];
  let total = 0;
  const keep = (part: Int8Array | Uint8Array) => {
    if (part.length === 0) return;
    const bytes = new Uint8Array(part.buffer, part.byteOffset, part.byteLength).slice();
    parts.push(bytes);
    total += bytes.length;
  };
  for (let at = 0; at < samples.length; at += ENCODE_BLOCK) {
    keep(encoder.encodeBuffer(samples.subarray(at, at + ENCODE_BLOCK)));
    await next_turn();
  }
  keep(encoder.flush());
  const out = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    out.set(part, offset);
    offset += part.length;
  }
  return out;
}

/** One recording's state; `handle` answers a message (a finish later), or returns null when it needs no answer. */
export class Mp3EncoderState {
  private chunks: Int16Array[] = [];
  private total = 0;
  private rate: number | null = null;
  private encoding = false;

  handle(message: EncoderRequest): EncoderReply | Promise<EncoderReply> | null {
    try {
      switch (message?.type) {
        case "init":
          return this.init((message as { sampleRate: unknown }).sampleRate);
        case "pcm":
          return this.pcm((message as { pcm: unknown }).pcm);
        case "finish":
          return this.finish();
        default:
          return null;
      }
    } catch (error) {
      this.encoding = false;
      return { error: error instanceof Error && error.message ? error.message : WORKER_ENCODE_FAILED };
    }
  }

  private init(rate: unknown): EncoderReply | null {
    if (this.encoding) return { error: ENCODING_INIT };
    this.chunks = [];
    this.total = 0;
    this.rate = null;
    if (!is_valid_input_rate(rate)) return { error: RATE_UNSUPPORTED };
    this.rate = rate;
    return null;
  }

  private pcm(pcm: unknown): EncoderReply | null {
    if (this.rate === null || this.encoding || !(pcm instanceof Int16Array)) return { error: PCM_INVALID };
    const room = Math.max(0, max_samples(this.rate) - this.total);
    const kept = pcm.length > room ? pcm.subarray(0, room) : pcm;
    if (kept.length > 0) {
      this.chunks.push(kept);
      this.total += kept.length;
    }
    return null;
  }

  private finish(): EncoderReply | Promise<EncoderReply> {
    if (this.encoding) return { error: ENCODING_FINISH };
    const rate = this.rate;
    const duration = rate ? Math.min(VOICE_MAX_MS, Math.floor((this.total * 1000) / rate)) : NaN;
    if (!Number.isFinite(duration) || duration < VOICE_MIN_MS) return { error: TOO_SHORT };
    const joined = new Int16Array(this.total);
    let offset = 0;
    for (const chunk of this.chunks) {
      joined.set(chunk, offset);
      offset += chunk.length;
    }
    this.chunks = [];
    this.encoding = true;
    return encode_mp3(joined, rate!).then(
      (bytes): EncoderReply => {
        this.encoding = false;
        return { blob: new Blob([bytes as BlobPart], { type: "audio/mpeg" }), durationMs: duration };
      },
      (error: unknown): EncoderReply => {
        this.encoding = false;
        return { error: error instanceof Error && error.message ? error.message : WORKER_ENCODE_FAILED };
      },
    );
  }

  /** Samples kept so far. */
  get samples(): number {
    return this.total;
  }
}
