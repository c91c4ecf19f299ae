import { describe, expect, it } from "vitest";
import { read_exact_body } from "./read-exact-body";

const size_text = "文件分片大小异常，请让发送方重新发送";

/** A body of `pieces` pulled one at a time, counting pulls and noting a cancel. */
function counting_body(pieces: number[]) {
  const seen = { pulled: 0, cancelled: false };
  const stream = new ReadableStream<Uint8Array>(
    {
      pull(controller) {
        const size = pieces[seen.pulled++];
        if (size === undefined) controller.close();
        else controller.enqueue(new Uint8Array(size));
      },
      cancel() {
        seen.cancelled = true;
      },
    },
    { highWaterMark: 0 },
  );
  return { response: new Response(stream), seen };
}

describe("read_exact_body", () => {
  it("cancels an overlong body at the piece that crosses the expected length", async () => {
    const mib = 1024 * 1024;
    const { response, seen } = counting_body([mib, mib, mib, mib, mib, 17, mib, mib]);
    await expect(read_exact_body(response, undefined, 5_242_896)).rejects.toThrow(size_text);
    expect(seen).toEqual({ pulled: 6, cancelled: true });
  });

  it.each([
    { name: "short", pieces: [10, 5], expected: 16, ok: false },
    { name: "exact", pieces: [10, 6], expected: 16, ok: true },
    { name: "no expected length", pieces: [3, 4], expected: undefined, ok: true },
  ])("$name body", async (c) => {
    const { response } = counting_body(c.pieces);
    const read = read_exact_body(response, undefined, c.expected);
    if (c.ok) expect((await read).length).toBe(c.pieces.reduce((a, b) => a + b, 0));
    else await expect(read).rejects.toThrow(size_text);
  });

  it("a body without a stream is checked whole", async () => {
    const response = { body: null, arrayBuffer: async () => new ArrayBuffer(4) } as unknown as Response;
    const seen: number[] = [];
    expect((await read_exact_body(response, (n) => seen.push(n), 4)).length).toBe(4);
    expect(seen).toEqual([4]);
    await expect(read_exact_body(response, undefined, 5)).rejects.toThrow(size_text);
  });

  it("a body that stops sending fails after the idle time", async () => {
    const stream = new ReadableStream<Uint8Array>({ start: (c) => c.enqueue(new Uint8Array(8)) });
    await expect(read_exact_body(new Response(stream), undefined, 16, { idle_ms: 50 })).rejects.toThrow("无法读取文件分片");
  });
});
