import { describe, expect, it } from "vitest";
import { batched_writer } from "./batched-writer";
import type { LanStagedWriter } from "./lan-ports";

/** An underlying stream whose writes finish only when released, recording what reached it. */
function slow_stream() {
  const writes: number[][] = [];
  const waiting: { done: () => void; fail: (error: unknown) => void }[] = [];
  const events: string[] = [];
  const stream: LanStagedWriter = {
    write: (bytes) =>
      new Promise<void>((done, fail) => {
        writes.push([...bytes]);
        waiting.push({ done, fail });
      }),
    close: async () => void events.push("close"),
    abort: async () => void events.push("abort"),
  };
  const release = () => waiting.shift()!.done();
  const reject = (error: unknown) => waiting.shift()!.fail(error);
  return { stream, writes, events, release, reject, pending: () => waiting.length };
}

const bytes = (from: number, count: number) => Uint8Array.from({ length: count }, (_, i) => (from + i) % 256);
const tick = () => new Promise((done) => setTimeout(done, 0));

describe("batched_writer", () => {
  it("gathers pieces into batches of the set size, splitting a piece across two, in order; close writes the rest", async () => {
    const s = slow_stream();
    const writer = batched_writer(s.stream, 4);
    await writer.write(bytes(0, 3)); // nothing written yet
    expect(s.writes).toEqual([]);
    await writer.write(bytes(3, 3)); // fills [0..3], 2 bytes wait
    expect(s.writes).toEqual([[0, 1, 2, 3]]);
    const closing = writer.close();
    await tick();
    expect(s.events).toEqual([]); // the first batch is still being written
    s.release();
    await tick();
    expect(s.writes).toEqual([[0, 1, 2, 3], [4, 5]]);
    s.release();
    await closing;
    expect(s.events).toEqual(["close"]);
  });

  it("keeps one batch in flight: a second full batch waits for the first", async () => {
    const s = slow_stream();
    const writer = batched_writer(s.stream, 2);
    await writer.write(bytes(0, 2)); // first batch in flight, the write itself answered
    let second_done = false;
    const second = writer.write(bytes(2, 2)).then(() => (second_done = true));
    await tick();
    expect(second_done).toBe(false);
    expect(s.pending()).toBe(1);
    s.release();
    await second;
    expect(s.writes).toEqual([[0, 1], [2, 3]]);
    expect(s.pending()).toBe(1);
  });

  it.each([
    ["the next write", async (writer: LanStagedWriter) => writer.write(bytes(0, 2))],
    ["the close", async (writer: LanStagedWriter) => writer.close()],
  ])("a failed batch fails %s, and the stream is never closed", async (_, next) => {
    const s = slow_stream();
    const writer = batched_writer(s.stream, 2);
    await writer.write(bytes(0, 2));
    s.reject(new DOMException("disk full", "QuotaExceededError"));
    await tick();
    await expect(next(writer)).rejects.toThrow("disk full");
    expect(s.events).toEqual([]);
    await writer.abort();
    expect(s.events).toEqual(["abort"]);
  });

  it("abort waits for the batch in flight, drops what was gathered and aborts the stream", async () => {
    const s = slow_stream();
    const writer = batched_writer(s.stream, 2);
    await writer.write(bytes(0, 3));
    const aborting = writer.abort();
    await tick();
    expect(s.events).toEqual([]);
    s.release();
    await aborting;
    expect(s.writes).toEqual([[0, 1]]);
    expect(s.events).toEqual(["abort"]);
  });
});
