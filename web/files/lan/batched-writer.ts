// A staged file's writes gathered into larger ones: each write of a writable file stream is a
// round trip to the engine's storage process, which at one per 64 KiB piece held the receiver's
// acknowledgements back. Pieces are copied into a batch; a full batch is written while the next
// one fills, and only a batch filling while the last is still being written waits for it. A
// failed batch fails the next write or the close, so nothing is ever reported complete that did
// not reach the file.
import type { LanStagedWriter } from "./lan-ports";

/** Bytes gathered before one write of the underlying stream. */
export const STAGING_BATCH_BYTES = 1024 * 1024;

export function batched_writer(inner: LanStagedWriter, batch_bytes = STAGING_BATCH_BYTES): LanStagedWriter {
  let batch = new Uint8Array(batch_bytes);
  let filled = 0;
  let in_flight: Promise<void> | null = null;
  let failure: { error: unknown } | null = null;

  const settle = async () => {
    const pending = in_flight;
    in_flight = null;
    await pending;
    if (failure) throw failure.error;
  };
  const flush = async () => {
    await settle();
    if (filled === 0) return;
    const full = filled === batch.byteLength ? batch : batch.subarray(0, filled);
    batch = new Uint8Array(batch_bytes);
    filled = 0;
    const written = inner.write(full);
    in_flight = written.catch((error: unknown) => {
      failure ??= { error };
    });
  };

  return {
    async write(bytes) {
      if (failure) throw failure.error;
      let at = 0;
      while (at < bytes.byteLength) {
        const take = Math.min(bytes.byteLength - at, batch.byteLength - filled);
        batch.set(bytes.subarray(at, at + take), filled);
        filled += take;
        at += take;
        if (filled === batch.byteLength) await flush();
      }
    },
    async close() {
      await flush();
      await settle();
      await inner.close();
    },
    async abort() {
      const pending = in_flight;
      in_flight = null;
      filled = 0;
      await pending;
      await inner.abort();
    },
  };
}
