// Media the program tests make for themselves: a short H.264 MP4 recorded in Chromium.

import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { root } from "./harness.mjs";

/**
 * Records about a second of a canvas filled with `color` in Chromium (MediaRecorder, "video/mp4"
 * with H.264 asked for) and writes it to `file`. With `poster`, Chromium also decodes the
 * recording's first frame into a JPEG whose longer side is `poster` px, as a sender's preview.
 * Returns the bytes, the decoded size and the poster's base64 (empty without `poster`).
 */
export async function recordH264(file, [width, height], color, { poster = 0 } = {}) {
  const { chromium } = createRequire(join(root, "web/package.json"))("playwright-core");
  const browser = await chromium.launch({ executablePath: process.env.QUORVIN_CHROMIUM ?? "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  try {
    const page = await browser.newPage();
    const recorded = await page.evaluate(async ({ width, height, color, poster }) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      document.body.append(canvas);
      const context = canvas.getContext("2d");
      const paint = () => {
        context.fillStyle = color;
        context.fillRect(0, 0, width, height);
      };
      paint();
      const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: "video/mp4;codecs=avc1" });
      const parts = [];
      recorder.ondataavailable = (e) => parts.push(e.data);
      const timer = setInterval(paint, 33);
      recorder.start();
      await new Promise((done) => setTimeout(done, 1200));
      const stopped = new Promise((done) => (recorder.onstop = done));
      recorder.stop();
      await stopped;
      clearInterval(timer);
      const blob = new Blob(parts, { type: "video/mp4" });
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = "";
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      let frame = { width: 0, height: 0, jpeg: "" };
      if (poster > 0) {
        // The recording played back: its first decoded frame, scaled down.
        const video = document.createElement("video");
        video.muted = true;
        video.src = URL.createObjectURL(blob);
        await new Promise((done, fail) => {
          video.onloadeddata = done;
          video.onerror = () => fail(new Error(`Chromium cannot decode its recording (${video.error?.message ?? "no reason"})`));
        });
        // A frame from the middle: at its first frame headless Chromium has drawn black.
        video.currentTime = 0.5;
        await new Promise((done) => (video.onseeked = done));
        const scale = poster / Math.max(video.videoWidth, video.videoHeight);
        const still = document.createElement("canvas");
        still.width = Math.round(video.videoWidth * scale);
        still.height = Math.round(video.videoHeight * scale);
        still.getContext("2d").drawImage(video, 0, 0, still.width, still.height);
        frame = { width: video.videoWidth, height: video.videoHeight, jpeg: still.toDataURL("image/jpeg", 0.7).replace(/^data:image\/jpeg;base64,/, "") };
      }
      return { type: recorder.mimeType, base64: btoa(text), frame };
    }, { width, height, color, poster });
    assert.match(recorded.type, /^video\/mp4;codecs=avc1/);
    const bytes = Buffer.from(recorded.base64, "base64");
    // An MP4 whose video track is H.264.
    assert.equal(bytes.subarray(4, 8).toString("latin1"), "ftyp");
    assert.ok(bytes.includes(Buffer.from("avc1")), "an avc1 sample entry");
    writeFileSync(file, bytes);
    return { bytes, width: recorded.frame.width, height: recorded.frame.height, poster: recorded.frame.jpeg };
  } finally {
    await browser.close();
  }
}
