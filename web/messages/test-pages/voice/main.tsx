// Test page: the voice composer with the real recorder and encoder worker, the worker on its own,
// and the image viewer. Driven through window.__voice.
import { act } from "react";
import { createRoot } from "react-dom/client";
import "../../../shell/styles/index.css";
import { ImageViewer } from "../../image-viewer/ImageViewer";
import { VoiceComposer } from "../../voice/recorder/VoiceComposer";
import type { VoiceRecording } from "../../voice/recorder/VoiceRecorder";

export interface RecordedVoice {
  name: string;
  type: string;
  durationMs: number;
  decodedSeconds: number;
  error: string;
}

declare global {
  interface Window {
    __voice: {
      recorded: RecordedVoice[];
      sent: VoiceRecording[];
      mount_composer(): void;
      mount_viewer(width: number, height: number): Promise<void>;
      encode_tone(hz: number, rate: number, seconds: number): Promise<{ durationMs: number; decodedRate: number; powers: Record<string, number> }>;
    };
  }
}

const root = createRoot(document.getElementById("root")!);

async function decode(blob: Blob): Promise<AudioBuffer> {
  const context = new AudioContext();
  try {
    return await context.decodeAudioData(await blob.arrayBuffer());
  } finally {
    void context.close();
  }
}

/** Goertzel power of `hz` in `samples` at `rate`, per sample. */
function goertzel(samples: Float32Array, rate: number, hz: number): number {
  const k = (2 * Math.PI * hz) / rate;
  const coefficient = 2 * Math.cos(k);
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s = x + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / samples.length;
}

window.__voice = {
  recorded: [],
  sent: [],
  mount_composer() {
    const page = window.__voice;
    root.render(
      <div style={{ position: "absolute", left: 0, right: 0, bottom: 0, padding: 16 }}>
        <VoiceComposer
          disabled={false}
          finePointer
          onSend={async (recording) => {
            page.sent.push(recording);
            try {
              const audio = await decode(recording.file);
              page.recorded.push({ name: recording.file.name, type: recording.file.type, durationMs: recording.durationMs, decodedSeconds: audio.duration, error: "" });
            } catch (error) {
              page.recorded.push({ name: recording.file.name, type: recording.file.type, durationMs: recording.durationMs, decodedSeconds: 0, error: String(error) });
            }
          }}
          leadingActions={(enter) => (
            <button type="button" className="enter-voice" onClick={enter}>
              发送语音消息
            </button>
          )}
        >
          <textarea />
        </VoiceComposer>
      </div>,
    );
  },
  async mount_viewer(width, height) {
    // A picture with a grid, so that a drawn pixel can be found again.
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const g = canvas.getContext("2d")!;
    g.fillStyle = "#3a7bd5";
    g.fillRect(0, 0, width, height);
    g.fillStyle = "#ffd166";
    for (let x = 0; x < width; x += 100) g.fillRect(x, 0, 4, height);
    const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), "image/png"));
    const url = URL.createObjectURL(blob);
    await act(async () =>
      root.render(
        <div style={{ width: 600, height: 400 }}>
          <ImageViewer src={url} alt="测试图片" />
        </div>,
      ),
    );
  },
  async encode_tone(hz, rate, seconds) {
    const worker = new Worker(new URL("../../voice/recorder/mp3-encoder-worker.ts", import.meta.url), { type: "module" });
    try {
      const pcm = new Int16Array(Math.round(rate * seconds));
      for (let i = 0; i < pcm.length; i++) pcm[i] = Math.round(Math.sin((2 * Math.PI * hz * i) / rate) * 16_000);
      const reply = await new Promise<{ blob?: Blob; durationMs?: number; error?: string }>((resolve) => {
        worker.onmessage = (e) => resolve(e.data);
        worker.onerror = (e) => resolve({ error: e.message || "worker failed" });
        worker.postMessage({ type: "init", sampleRate: rate });
        for (let at = 0; at < pcm.length; at += 4096) {
          const part = pcm.slice(at, at + 4096);
          worker.postMessage({ type: "pcm", pcm: part }, [part.buffer]);
        }
        worker.postMessage({ type: "finish" });
      });
      if (!reply.blob) throw new Error(reply.error ?? "no answer");
      const audio = await decode(reply.blob);
      // The middle second, away from the encoder's start and end.
      const data = audio.getChannelData(0);
      const middle = data.subarray(Math.floor(audio.length / 3), Math.floor((audio.length * 2) / 3));
      const powers: Record<string, number> = {};
      for (const f of [250, 500, 918, 1000, 1088, 2000]) powers[f] = goertzel(middle, audio.sampleRate, f);
      return { durationMs: reply.durationMs!, decodedRate: audio.sampleRate, powers };
    } finally {
      worker.terminate();
    }
  },
};
