// The program half of bench/lan.mjs: two program instances of one user on one display over
// loopback (peer addresses 127.0.0.1), 64 MiB through the LAN panel's protocol (reading, BLAKE3
// on both sides, staging writes, an acknowledgement per 64 KiB), each run beside a bare 64 KiB
// send-and-ack loop on a connection of its own between the same two pages (the shell's peer
// connections, reached through the test probe).
import { randomBytes } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { importStandin } from "../standin-client.mjs";
import { waitFor } from "../../tests/gui/harness.mjs";
import { openPanel, press, startLanPair } from "../../tests/gui/lan-panel.mjs";

const MIB = 1024 * 1024;
export const SIZE = 64 * MIB;
const PIECE = 64 * 1024;

const ROW = `const row = (name) => [...document.querySelectorAll(".lan-transfer")].find((r) => r.querySelector(".lan-transfer-name")?.textContent === name);`;

/** Starts watching the record of `name` in `page`: from its first "传输中" to its "已完成". */
const watch = (page, name) =>
  page.execute(
    `${ROW}
     window.__lanBench = { start: null, ms: null, failed: null };
     const tick = () => {
       const status = row(arguments[0])?.dataset.status;
       const state = window.__lanBench;
       if (status === "传输中" && state.start === null) state.start = performance.now();
       if (status === "已完成" && state.start !== null) state.ms = performance.now() - state.start;
       else if (status === "失败" || status === "已取消") state.failed = row(arguments[0]).textContent;
       else setTimeout(tick, 5);
     };
     tick();
     return true;`,
    name,
  );

const watched = (page, what) =>
  waitFor(async () => {
    const state = await page.execute(`return window.__lanBench;`);
    if (state.failed) throw new Error(`${what}: ${state.failed}`);
    return state.ms ?? undefined;
  }, 300000, what);

// The bare loop's page scripts. Candidates are gathered whole on each side (until the final null)
// and handed across with the description.
const GATHER = `
  const gather = (pc) => new Promise((done) => {
    const list = [];
    pc.onicecandidate = ({ candidate }) => (candidate ? list.push(candidate.toJSON()) : done(list));
  });`;

const bareAnswerer = `${GATHER}
  const factory = await window.__quorvinProbe.peerConnectionFactory();
  const pc = factory({ iceServers: [] });
  window.__bare = pc;
  pc.ondatachannel = ({ channel }) => {
    channel.binaryType = "arraybuffer";
    let received = 0;
    channel.onmessage = (event) => {
      received += event.data.byteLength;
      channel.send(JSON.stringify({ type: "ack", bytes: received }));
    };
  };
  const [offer, candidates] = arguments;
  await pc.setRemoteDescription({ type: "offer", sdp: offer });
  for (const candidate of candidates) await pc.addIceCandidate(candidate);
  const gathered = gather(pc);
  await pc.setLocalDescription(await pc.createAnswer());
  return { sdp: pc.localDescription.sdp, candidates: await gathered };`;

const bareOfferer = `${GATHER}
  const factory = await window.__quorvinProbe.peerConnectionFactory();
  const pc = factory({ iceServers: [] });
  window.__bare = pc;
  window.__bareChannel = pc.createDataChannel("bare", { ordered: true });
  const gathered = gather(pc);
  await pc.setLocalDescription(await pc.createOffer());
  return { sdp: pc.localDescription.sdp, candidates: await gathered };`;

const bareRun = `
  const [answer, candidates, total, piece] = arguments;
  const pc = window.__bare;
  const channel = window.__bareChannel;
  channel.binaryType = "arraybuffer";
  await pc.setRemoteDescription({ type: "answer", sdp: answer });
  for (const candidate of candidates) await pc.addIceCandidate(candidate);
  await new Promise((resolve) => (channel.readyState === "open" ? resolve() : (channel.onopen = () => resolve())));
  const bytes = new Uint8Array(piece);
  crypto.getRandomValues(bytes);
  let waiter = null;
  channel.onmessage = () => waiter?.();
  const start = performance.now();
  for (let sent = 0; sent < total; sent += piece) {
    const acked = new Promise((resolve) => (waiter = resolve));
    channel.send(bytes.slice().buffer);
    await acked;
  }
  const ms = performance.now() - start;
  pc.close();
  return ms;`;

async function bareLoop(a, b) {
  const offer = await a.execute(bareOfferer);
  const answer = await b.execute(bareAnswerer, offer.sdp, offer.candidates);
  const ms = await a.execute(bareRun, answer.sdp, answer.candidates, SIZE, PIECE);
  await b.execute(`window.__bare.close(); return true;`);
  return ms;
}

/** Runs `runs` rounds (protocol, then bare loop); answers the MiB/s of each. */
export async function programHalf(runs) {
  const { startStandin } = await importStandin();
  const standin = await startStandin({ powDifficulty: 8 });
  const files = mkdtempSync(join(tmpdir(), "quorvin-lan-bench-"));
  try {
    const { scene, second, a, b } = await startLanPair(standin);
    for (const page of [a, b]) {
      await page.setScriptTimeout(300000);
      await openPanel(page);
    }
    await waitFor(() => a.execute(`return [...document.querySelectorAll(".lan-devices button")].some((b) => b.textContent.includes("Linux (lan-b)"));`), 30000, "lan-b listed at A");
    await a.execute(`[...document.querySelectorAll(".lan-devices button")].find((b) => b.textContent.includes("Linux (lan-b)")).click();`);
    const rounds = [];
    for (let run = 1; run <= runs; run++) {
      const name = `六十四兆-${run}.bin`;
      const bytes = randomBytes(SIZE);
      const path = join(files, name);
      writeFileSync(path, bytes);
      await a.sendFile(await a.waitForElement('.lan-panel input[type="file"]'), path);
      await watch(b, name);
      await press(b, name, "接收");
      const protocolMs = await watched(b, `${name} at B`);
      await waitFor(() => a.execute(`${ROW} return row(arguments[0])?.dataset.status === "已完成";`, name), 30000, `${name} done at A`);
      const bareMs = await bareLoop(a, b);
      // Removed at B (record and staged file), so the runs do not fill the origin's storage.
      await press(b, name, "移除记录与临时文件");
      rmSync(path);
      rounds.push({ protocolMiBs: SIZE / MIB / (protocolMs / 1000), bareMiBs: SIZE / MIB / (bareMs / 1000) });
    }
    await second.quit(b);
    await scene.quit(a);
    return rounds;
  } finally {
    rmSync(files, { recursive: true, force: true });
    await standin.stop();
  }
}
