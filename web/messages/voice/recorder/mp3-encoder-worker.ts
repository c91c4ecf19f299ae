// The voice encoder as a module worker: one recording per worker, answers posted back.
import { Mp3EncoderState, type EncoderReply, type EncoderRequest } from "./mp3-encoder";

const scope = self as unknown as { onmessage: ((e: MessageEvent<EncoderRequest>) => void) | null; postMessage(reply: EncoderReply): void };
const state = new Mp3EncoderState();

scope.onmessage = (e) => {
  const reply = state.handle(e.data);
  if (reply) void Promise.resolve(reply).then((r) => scope.postMessage(r));
};
