// The encoder worker's message handling, fed synthetic 16-bit PCM.
import { describe, expect, it } from "vitest";
import { ENCODING_FINISH, ENCODING_INIT, Mp3EncoderState, PCM_INVALID, RATE_UNSUPPORTED, TOO_SHORT, type EncoderReply } from "./mp3-encoder";

const tone = (seconds: number, rate: number, hz = 440) => {
  const pcm = new Int16Array(Math.round(seconds * rate));
  for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 12_000);
  return pcm;
};

/** Feeds `pcm` in buffers of 4096 samples, as the page does. */
function feed(state: Mp3EncoderState, pcm: Int16Array) {
  for (let at = 0; at < pcm.length; at += 4096) expect(state.handle({ type: "pcm", pcm: pcm.slice(at, at + 4096) })).toBeNull();
}

describe("mp3 encoder worker", () => {
  it.each([
    ["PCM before init", (s: Mp3EncoderState) => s.handle({ type: "pcm", pcm: new Int16Array(10) }), PCM_INVALID],
    ["a rate of 7,999 Hz", (s: Mp3EncoderState) => s.handle({ type: "init", sampleRate: 7999 }), RATE_UNSUPPORTED],
    ["a rate of 192,001 Hz", (s: Mp3EncoderState) => s.handle({ type: "init", sampleRate: 192_001 }), RATE_UNSUPPORTED],
    ["a rate that is no number", (s: Mp3EncoderState) => s.handle({ type: "init", sampleRate: "48000" as unknown as number }), RATE_UNSUPPORTED],
    [
      "Float32 samples",
      (s: Mp3EncoderState) => (s.handle({ type: "init", sampleRate: 48_000 }), s.handle({ type: "pcm", pcm: new Float32Array(10) })),
      PCM_INVALID,
    ],
    [
      "PCM after an unsupported rate",
      (s: Mp3EncoderState) => (s.handle({ type: "init", sampleRate: 5 }), s.handle({ type: "pcm", pcm: new Int16Array(10) })),
      PCM_INVALID,
    ],
  ])("refuses %s", (_what, run, text) => {
    expect(run(new Mp3EncoderState())).toEqual({ error: text });
  });

  it("accepts the boundary rates 8,000 and 192,000 Hz and ignores unknown messages", () => {
    const state = new Mp3EncoderState();
    expect(state.handle({ type: "init", sampleRate: 8000 })).toBeNull();
    expect(state.handle({ type: "init", sampleRate: 192_000 })).toBeNull();
    expect(state.handle({ type: "other" })).toBeNull();
    expect(state.handle({} as never)).toBeNull();
  });

  it("answers 0.9 s with the too-short text and keeps nothing", async () => {
    const state = new Mp3EncoderState();
    state.handle({ type: "init", sampleRate: 48_000 });
    feed(state, tone(0.9, 48_000));
    expect(await state.handle({ type: "finish" })).toEqual({ error: TOO_SHORT });
  });

  it("refuses init and finish while an encoding runs, then answers the recording", async () => {
    const state = new Mp3EncoderState();
    state.handle({ type: "init", sampleRate: 48_000 });
    feed(state, tone(3, 48_000));
    const pending = state.handle({ type: "finish" }) as Promise<EncoderReply>;
    expect(state.handle({ type: "init", sampleRate: 48_000 })).toEqual({ error: ENCODING_INIT });
    expect(state.handle({ type: "finish" })).toEqual({ error: ENCODING_FINISH });
    expect(state.handle({ type: "pcm", pcm: new Int16Array(10) })).toEqual({ error: PCM_INVALID });
    const reply = await pending;
    expect(reply).toMatchObject({ durationMs: 3000 });
  });

  it("keeps exactly 60 s of a 70 s recording at 48 kHz", async () => {
    const state = new Mp3EncoderState();
    state.handle({ type: "init", sampleRate: 48_000 });
    feed(state, tone(70, 48_000));
    expect(state.samples).toBe(2_880_000);
    const reply = await state.handle({ type: "finish" });
    expect(reply).toMatchObject({ durationMs: 60_000 });
  }, 120_000);

  it("encodes 3 s at 44.1 kHz as 24 kHz mono MPEG-2 Layer III frames", async () => {
    const state = new Mp3EncoderState();
    state.handle({ type: "init", sampleRate: 44_100 });
    feed(state, tone(3, 44_100));
    const reply = (await state.handle({ type: "finish" })) as { blob: Blob; durationMs: number };
    expect(reply.durationMs).toBe(3000);
    expect(reply.blob.type).toBe("audio/mpeg");
    const bytes = new Uint8Array(await reply.blob.arrayBuffer());
    // FF F3: MPEG-2 Layer III without CRC; 0x4_: 32 kbps; rate index 1 (24 kHz) with or without padding.
    expect([bytes[0], bytes[1]]).toEqual([0xff, 0xf3]);
    expect([0x44, 0x46]).toContain(bytes[2]);
    // Channel mode 3 (mono) in the fourth byte's top two bits.
    expect(bytes[3]! >> 6).toBe(3);
    // About 32 kbps: 3 s is near 12,000 bytes.
    expect(bytes.length).toBeGreaterThan(10_000);
    expect(bytes.length).toBeLessThan(14_000);
  });
});

it("shows its user texts as written", () => {
  expect(ENCODING_FINISH).toBe("语音正在编码，请勿重复结束");
  expect(ENCODING_INIT).toBe("语音正在编码，请勿重复初始化");
  expect(PCM_INVALID).toBe("语音PCM数据无效");
  expect(RATE_UNSUPPORTED).toBe("麦克风采样率不受支持");
  expect(TOO_SHORT).toBe("说话时间太短，请至少录制1秒");
});
