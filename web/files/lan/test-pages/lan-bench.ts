// The Chromium half of bench/lan.mjs, run inside a network namespace: 64 MiB through the LAN
// panel's protocol (reading, BLAKE3 on both sides, staging writes, an acknowledgement per 64 KiB)
// between two contexts, beside a bare 64 KiB send-and-ack loop over a data channel of its own
// between the same two contexts. Prints one JSON line.
import { randomBytes } from "node:crypto";
import type { Page } from "playwright-core";
import { open_pair, record } from "./lan-pages";

const MIB = 1024 * 1024;
const SIZE = 64 * MIB;
const PIECE = 64 * 1024;

/** Milliseconds from the record's first "传输中" to its "已完成", watched in the page. */
function watch(page: Page, name: string): Promise<number> {
  return page.evaluate(
    (name) =>
      new Promise<number>((resolve) => {
        let start: number | null = null;
        const tick = () => {
          const row = [...document.querySelectorAll<HTMLElement>(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === name);
          const status = row?.dataset.status;
          if (status === "传输中" && start === null) start = performance.now();
          if (status === "已完成" && start !== null) resolve(performance.now() - start);
          else setTimeout(tick, 5);
        };
        tick();
      }),
    name,
  );
}

/** A bare loop: A sends 64 KiB pieces on a channel of its own, B answers each with a text ack. */
async function bare_loop(a: Page, b: Page, total: number): Promise<number> {
  await b.evaluate(() => {
    const w = window as unknown as { bare: RTCPeerConnection };
    w.bare = new RTCPeerConnection({ iceServers: [] });
    w.bare.ondatachannel = ({ channel }) => {
      channel.binaryType = "arraybuffer";
      let received = 0;
      channel.onmessage = (event) => {
        received += (event.data as ArrayBuffer).byteLength;
        channel.send(JSON.stringify({ type: "ack", bytes: received }));
      };
    };
  });
  const offer = await a.evaluate(async () => {
    const w = window as unknown as { bare: RTCPeerConnection; bareChannel: RTCDataChannel };
    w.bare = new RTCPeerConnection({ iceServers: [] });
    w.bareChannel = w.bare.createDataChannel("bare", { ordered: true });
    await w.bare.setLocalDescription(await w.bare.createOffer());
    await new Promise<void>((resolve) => {
      if (w.bare.iceGatheringState === "complete") resolve();
      else w.bare.onicegatheringstatechange = () => w.bare.iceGatheringState === "complete" && resolve();
    });
    return w.bare.localDescription!.sdp;
  });
  const answer = await b.evaluate(async (sdp) => {
    const w = window as unknown as { bare: RTCPeerConnection };
    await w.bare.setRemoteDescription({ type: "offer", sdp });
    await w.bare.setLocalDescription(await w.bare.createAnswer());
    await new Promise<void>((resolve) => {
      if (w.bare.iceGatheringState === "complete") resolve();
      else w.bare.onicegatheringstatechange = () => w.bare.iceGatheringState === "complete" && resolve();
    });
    return w.bare.localDescription!.sdp;
  }, offer);
  return a.evaluate(
    async ([sdp, total, piece]) => {
      const w = window as unknown as { bare: RTCPeerConnection; bareChannel: RTCDataChannel };
      const channel = w.bareChannel;
      channel.binaryType = "arraybuffer";
      await w.bare.setRemoteDescription({ type: "answer", sdp });
      await new Promise<void>((resolve) => (channel.readyState === "open" ? resolve() : (channel.onopen = () => resolve())));
      const bytes = new Uint8Array(piece);
      crypto.getRandomValues(bytes);
      let waiter: (() => void) | null = null;
      channel.onmessage = () => waiter?.();
      const start = performance.now();
      for (let sent = 0; sent < total; sent += piece) {
        const acked = new Promise<void>((resolve) => (waiter = resolve));
        channel.send(bytes.slice().buffer);
        await acked;
      }
      return performance.now() - start;
    },
    [answer, total, PIECE] as const,
  );
}

const { a, b, offer, close } = await open_pair(false);
const result: Record<string, unknown> = {};
try {
  await offer("六十四兆.bin", randomBytes(SIZE));
  const receiving = watch(b, "六十四兆.bin");
  await record(b, "六十四兆.bin").getByRole("button", { name: "接收" }).click({ timeout: 30_000 });
  const protocol_ms = await receiving;
  await record(a, "六十四兆.bin").and(a.locator("[data-status=已完成]")).waitFor({ timeout: 60_000 });
  const bare_ms = await bare_loop(a, b, SIZE);
  result.protocolMiBs = SIZE / MIB / (protocol_ms / 1000);
  result.bareMiBs = SIZE / MIB / (bare_ms / 1000);
  result.ratio = (result.protocolMiBs as number) / (result.bareMiBs as number);
  result.ok = true;
} catch (error) {
  result.ok = false;
  result.error = error instanceof Error ? (error.stack ?? error.message) : String(error);
} finally {
  await close();
}
console.log(JSON.stringify(result));
