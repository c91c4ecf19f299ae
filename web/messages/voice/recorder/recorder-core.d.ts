// recorder-core ships no types: the parts the recorder and the encoder worker use.
declare module "recorder-core" {
  export interface RecorderSet {
    type: string;
    sampleRate: number;
    bitRate: number;
    sourceStream?: MediaStream;
    runningContext?: AudioContext;
    disableEnvInFix?: boolean;
    onProcess?: (buffers: Int16Array[], powerLevel: number, bufferDuration: number, bufferSampleRate: number, newBufferIdx: number) => unknown;
  }
  export interface RecorderInstance {
    open(success: () => void, fail: (message: string, isUserNotAllow: boolean) => void): void;
    start(): void;
    pause(): void;
    close(done?: () => void): void;
  }
  export interface Mp3EncoderInstance {
    encodeBuffer(pcm: Int16Array): Int8Array | Uint8Array;
    flush(): Int8Array | Uint8Array;
  }
  interface RecorderStatic {
    (set: RecorderSet): RecorderInstance;
    GetContext(tryNew?: boolean): AudioContext | null;
    CloseNewCtx(ctx: AudioContext): void;
    SampleData(pcm: Int16Array[], from: number, to: number): { data: Int16Array; sampleRate: number };
    lamejs?: { Mp3Encoder: new (channels: number, rate: number, kbps: number) => Mp3EncoderInstance };
    ConnectEnableWorklet: boolean;
    ConnectEnableWebM: boolean;
    TrafficImgUrl: string;
    CLog: (...args: unknown[]) => void;
  }
  const Recorder: RecorderStatic;
  export default Recorder;
}
declare module "recorder-core/src/engine/mp3-engine.js";
