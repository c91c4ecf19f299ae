import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createCipheriv, randomBytes } from "node:crypto";
import { blake3 } from "@noble/hashes/blake3.js";
import { startStandin, type Socket, type Standin } from "../client.ts";
import { CHUNK_SIZE } from "../src/file-content.ts";
import { api, authedSocket, DEMO, login, type LoginReply } from "./helpers.ts";

const DIRECT_AB = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c02";
const GROUP = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c01";
const DAY_MS = 24 * 60 * 60 * 1000;

/** The next `new_message` envelope's value, skipping any other notice. */
async function nextNewMessage(socket: Socket) {
  for (;;) {
    const e = await socket.next(3000);
    if (e.body.case === "newMessage") return e.body.value;
  }
}

const digestOf = (bytes: Uint8Array) => Buffer.from(blake3(bytes)).toString("base64url");

function seal(key: Buffer, prefix: Buffer, index: number, plain: Uint8Array): Buffer {
  const iv = Buffer.alloc(12);
  prefix.copy(iv);
  iv.writeUInt32BE(index, 8);
  const cipher = createCipheriv("aes-256-gcm", key, iv);
  cipher.setAAD(Buffer.from(`quorvin:${index}`));
  return Buffer.concat([cipher.update(plain), cipher.final(), cipher.getAuthTag()]);
}

interface Upload {
  id: string;
  key: Buffer;
  prefix: Buffer;
  plain: Buffer;
  chunkCount: number;
}

describe("uploads: init limits, status, chunks, completion, drop", () => {
  let s: Standin;
  let a: string;
  let b: string;
  let c: string;
  before(async () => {
    s = await startStandin();
    [a, b, c] = await Promise.all([login(s, DEMO.a), login(s, DEMO.b), login(s, DEMO.c)]).then((r) => r.map((x) => x.accessToken));
  });
  after(() => s.stop());
  beforeEach(() => s.control.setClockOffset(0));

  const init = async (token: string, conversationId: string, plain: Buffer, extra: Record<string, unknown> = {}) => {
    const key = randomBytes(32);
    const prefix = randomBytes(8);
    const res = await api(s, "/files/init", {
      token,
      body: {
        conversationId,
        filename: "a.bin",
        size: String(plain.length),
        mime: "application/octet-stream",
        noncePrefix: prefix.toString("base64url"),
        encryptionVersion: 1,
        keyEnvelopes: [],
        fileKey: key.toString("base64url"),
        ...extra,
      },
    });
    return { res, upload: { id: res.body.id as string, key, prefix, plain, chunkCount: res.body.chunkCount as number } };
  };

  const putChunk = async (token: string, u: Upload, index: number, sealed = seal(u.key, u.prefix, index, u.plain.subarray(index * CHUNK_SIZE, (index + 1) * CHUNK_SIZE))) => {
    const target = (await api(s, `/files/${u.id}/chunks/${index}/url`, { token, method: "POST" })).body;
    if (target.uploaded === true) return 204;
    return (await fetch(target.url, { method: "PUT", body: new Uint8Array(sealed), headers: target.headers })).status;
  };

  const complete = (token: string, u: Upload, digest = digestOf(u.plain)) => api(s, `/files/${u.id}/complete`, { token, body: { blake3: digest } });

  test("init refuses more than 1 GiB and non-media files of plain members of a restricted group", async () => {
    const big = await api(s, "/files/init", {
      token: a,
      body: { conversationId: DIRECT_AB, filename: "x", size: String(1024 ** 3 + 1), mime: "", noncePrefix: randomBytes(8).toString("base64url"), encryptionVersion: 1, keyEnvelopes: [], fileKey: randomBytes(32).toString("base64url") },
    });
    assert.deepEqual([big.status, big.body.error], [413, "file_too_large"]);
    const exact = await init(a, DIRECT_AB, Buffer.alloc(1), { size: String(1024 ** 3) });
    assert.equal(exact.res.status, 200, "exactly 1 GiB passes");

    await s.control.groupSettings({ conversationId: GROUP, fileSharingRestricted: true });
    try {
      const cases: [string, string, string, number][] = [
        ["plain member, PDF", c, "application/pdf", 403],
        ["plain member, picture", c, "image/png", 200],
        ["plain member, no type", c, "", 403],
        ["owner, PDF", a, "application/pdf", 200],
      ];
      for (const [name, token, mime, status] of cases) {
        const { res } = await init(token, GROUP, Buffer.alloc(10), { mime });
        assert.equal(res.status, status, name);
        if (status === 403) assert.equal(res.body.error, "group_file_sharing_restricted", name);
      }
      const policy = async (token: string) => (await api(s, `/conversations/${GROUP}/attachment-policy`, { token })).body;
      assert.deepEqual([await policy(c), await policy(a)], [{ imageOnly: true }, { imageOnly: false }]);
    } finally {
      await s.control.groupSettings({ conversationId: GROUP, fileSharingRestricted: false });
    }
    assert.deepEqual((await api(s, `/conversations/${GROUP}/attachment-policy`, { token: c })).body, { imageOnly: false });
    assert.deepEqual((await api(s, `/conversations/${DIRECT_AB}/attachment-policy`, { token: a })).body, { imageOnly: false });
    assert.equal((await api(s, `/conversations/${DIRECT_AB}/attachment-policy`, { token: c })).status, 404);
  });

  test("status lists the missing chunks; complete needs every chunk and the digest of the opened plain bytes", async () => {
    const plain = randomBytes(2 * CHUNK_SIZE + 100);
    const { upload } = await init(a, DIRECT_AB, plain);
    const status = async (token = a) => api(s, `/files/${upload.id}/upload-status`, { token });
    assert.deepEqual((await status()).body, { missing: [0, 1, 2], chunkSize: CHUNK_SIZE, chunkCount: 3 });
    assert.equal((await status(b)).status, 403, "only the uploader");
    assert.equal((await status(c)).status, 404, "not a member");

    assert.equal(await putChunk(a, upload, 1), 200);
    assert.deepEqual((await status()).body.missing, [0, 2]);
    const early = await complete(a, upload);
    assert.deepEqual([early.status, early.body.error], [409, "missing_chunks"]);

    assert.equal(await putChunk(a, upload, 0), 200);
    // Chunk 2 holds other plain bytes under the right key: the digest names a file storage does not hold.
    assert.equal(await putChunk(a, upload, 2, seal(upload.key, upload.prefix, 2, Buffer.alloc(100, 7))), 200);
    const wrong = await complete(a, upload);
    assert.deepEqual([wrong.status, wrong.body.error], [400, "blake3_mismatch"]);
    assert.equal((await complete(b, upload)).status, 403, "only the uploader confirms");
    const other = Buffer.concat([plain.subarray(0, 2 * CHUNK_SIZE), Buffer.alloc(100, 7)]);
    const done = await complete(a, upload, digestOf(other));
    assert.equal(done.status, 200);
    assert.equal(done.body.blake3, digestOf(other));
    const again = await complete(a, upload, digestOf(other));
    assert.deepEqual([again.status, again.body.blake3], [200, digestOf(other)], "a repeat is answered alike");
    assert.equal((await complete(a, upload)).body.error, "blake3_mismatch", "a confirmed file keeps its digest");
    assert.deepEqual((await status()).body.missing, []);
    assert.equal(await s.control.fileDigest(upload.id), digestOf(other));
    assert.equal((await api(s, `/files/${upload.id}`, { token: b })).body.blake3, digestOf(other), "the reader sees the confirmed digest");

    // A chunk sealed under another key cannot be opened: the upload is refused, not kept.
    const foreign = (await init(a, DIRECT_AB, randomBytes(10))).upload;
    assert.equal(await putChunk(a, foreign, 0, seal(randomBytes(32), foreign.prefix, 0, foreign.plain)), 200);
    const unsealed = await complete(a, foreign);
    assert.deepEqual([unsealed.status, unsealed.body.error], [400, "chunk_not_sealed"]);
  });
  test("24 h without activity on the service clock expires an unfinished upload; a chunk keeps it alive", async () => {
    const plain = randomBytes(CHUNK_SIZE + 1);
    const { upload } = await init(a, DIRECT_AB, plain);
    // Sessions end with the clock moved a day: sign in again at each step.
    const at = async (offset: number) => {
      await s.control.setClockOffset(offset);
      return (await login(s, DEMO.a)).accessToken;
    };
    let token = await at(DAY_MS - 60_000);
    assert.equal(await putChunk(token, upload, 0), 200, "a chunk just before the day ends");
    token = await at(2 * DAY_MS - 120_000);
    assert.equal((await api(s, `/files/${upload.id}/upload-status`, { token })).status, 200, "still within a day of the last chunk");
    token = await at(2 * DAY_MS);
    const gone = await api(s, `/files/${upload.id}/upload-status`, { token });
    assert.deepEqual([gone.status, gone.body.error], [410, "upload_expired"]);
    assert.equal((await complete(token, upload)).body.error, "upload_expired");
    assert.equal((await api(s, `/files/${upload.id}/chunks/1/url`, { token, method: "POST" })).body.error, "upload_expired");
  });

  test("DELETE drops an unfinished upload of its uploader only; a repeat answers alike", async () => {
    const { upload } = await init(a, DIRECT_AB, randomBytes(10));
    assert.equal((await api(s, `/files/${upload.id}`, { token: b, method: "DELETE" })).status, 403);
    assert.equal((await api(s, `/files/${upload.id}`, { token: a, method: "DELETE" })).status, 204);
    assert.equal((await api(s, `/files/${upload.id}`, { token: a, method: "DELETE" })).status, 204);
    assert.equal((await api(s, `/files/${upload.id}/upload-status`, { token: a })).status, 404);
    assert.equal((await api(s, `/files/${upload.id}`, { token: b, method: "DELETE" })).status, 404, "gone for anyone else");

    const finished = await init(a, DIRECT_AB, randomBytes(10));
    await putChunk(a, finished.upload, 0);
    await complete(a, finished.upload);
    const refused = await api(s, `/files/${finished.upload.id}`, { token: a, method: "DELETE" });
    assert.deepEqual([refused.status, refused.body.error], [409, "upload_complete"]);
  });

  test("control: the file key, storage losing a stored chunk, the service changing an unfinished file's chunk layout", async () => {
    const plain = randomBytes(2 * CHUNK_SIZE + 10);
    const { upload } = await init(a, DIRECT_AB, plain);
    for (const i of [0, 1, 2]) assert.equal(await putChunk(a, upload, i), 200);
    await s.control.dropStoredChunk(upload.id, 1);
    assert.deepEqual((await api(s, `/files/${upload.id}/upload-status`, { token: a })).body.missing, [1]);
    assert.equal((await complete(a, upload)).body.error, "missing_chunks");
    await assert.rejects(s.control.dropStoredChunk(upload.id, 1), "a chunk not stored");
    assert.equal(await putChunk(a, upload, 1), 200, "the lost chunk is PUT again");
    assert.equal((await complete(a, upload)).status, 200);
    await assert.rejects(s.control.dropStoredChunk(upload.id, 0), "a finished file keeps its chunks");

    assert.equal(await s.control.fileKey(upload.id), upload.key.toString("base64url"), "the key the service holds");

    const other = await init(a, DIRECT_AB, plain);
    assert.equal(await putChunk(a, other.upload, 0), 200);
    await s.control.setChunkLayout(other.upload.id, 4 * 1024 * 1024);
    assert.deepEqual((await api(s, `/files/${other.upload.id}/upload-status`, { token: a })).body, { missing: [0, 1, 2], chunkSize: 4 * 1024 * 1024, chunkCount: 3 });
    await assert.rejects(s.control.setChunkLayout(other.upload.id, 0), "a chunk size of 0");
  });

  test("the stand-in counts PUTs in flight per file and overall", async () => {
    await s.control.resetStorageStats();
    const plain = randomBytes(3 * CHUNK_SIZE);
    const { upload } = await init(a, DIRECT_AB, plain);
    assert.deepEqual(await Promise.all([0, 1, 2].map((i) => putChunk(a, upload, i))), [200, 200, 200]);
    const stats = await s.control.storageStats();
    assert.ok(stats.peakConcurrentPutsByFile[upload.id]! >= 1 && stats.peakConcurrentPutsByFile[upload.id]! <= 3);
    assert.ok(stats.peakConcurrentPuts >= stats.peakConcurrentPutsByFile[upload.id]!);
  });

  describe("file messages: placeholder, progress, final form, voice", () => {
    let sessionB: LoginReply;
    let socketB: Socket;
    before(async () => {
      sessionB = await login(s, DEMO.b);
      socketB = await authedSocket(s, sessionB.accessToken);
    });
    after(() => socketB.close());

    const uploaded = async (plain: Buffer, conversationId = DIRECT_AB, token = a) => {
      const { upload } = await init(token, conversationId, plain);
      for (let i = 0; i < upload.chunkCount; i++) assert.equal(await putChunk(token, upload, i), 200);
      assert.equal((await complete(token, upload)).status, 200);
      return upload;
    };
    const post = (body: Record<string, unknown>, token = a, conversationId = DIRECT_AB) => api(s, `/conversations/${conversationId}/messages`, { token, body });
    const pendingFiles = [
      { filename: "1.jpg", size: 2_000, mime: "image/jpeg", imageWidth: 40, imageHeight: 30, imagePreview: "AAAA" },
      { filename: "报告.pdf", size: "3000", mime: "application/pdf", imageWidth: 0, imageHeight: 0, imagePreview: "" },
    ];

    test("a placeholder becomes the final message: same id and seq, caption, images, pushed twice; repeats answer alike", async () => {
      await s.control.clearMessagePosts();
      const clientMessageId = crypto.randomUUID();
      const first = await post({ clientMessageId, quoteMessageId: null, text: "看看", pendingFiles });
      assert.equal(first.status, 200);
      const placeholder = first.body.message;
      assert.equal(placeholder.payloadKind, "FILE");
      assert.deepEqual(
        placeholder.files.map((f: Record<string, unknown>) => [f.id, f.filename, f.size, f.mime, f.chunkCount]),
        [["", "1.jpg", "2000", "image/jpeg", 0], ["", "报告.pdf", "3000", "application/pdf", 0]],
      );
      const pushed = await nextNewMessage(socketB);
      assert.equal(pushed.id, placeholder.id);
      assert.equal(pushed.payload!.body.case, "file");
      const pushedFile = pushed.payload!.body.value as { text: string; additionalFiles: unknown[]; fileId: string };
      assert.deepEqual([pushedFile.text, pushedFile.additionalFiles.length, pushedFile.fileId], ["看看", 1, ""]);
      assert.equal((await post({ clientMessageId, pendingFiles })).body.message.id, placeholder.id, "a repeated placeholder");

      const patch = (body: Record<string, unknown>) => api(s, `/conversations/${DIRECT_AB}/attachment-upload`, { token: a, method: "PATCH", body: { clientMessageId, ...body } });
      const live = async () => (await api(s, `/conversations/${DIRECT_AB}/attachment-updates`, { token: b, body: { ids: [placeholder.id] } })).body.messages[0].files.map((f: { chunkCount: number }) => f.chunkCount);
      assert.equal((await patch({ failed: false, progress: 40, heartbeat: false })).status, 204);
      assert.deepEqual(await live(), [42, 42]);
      await patch({ failed: true, progress: null, heartbeat: false });
      assert.deepEqual(await live(), [1, 1]);
      await patch({ failed: false, progress: null, heartbeat: true });
      assert.deepEqual(await live(), [2, 2], "not failed any more");
      assert.equal((await api(s, `/conversations/${DIRECT_AB}/attachment-upload`, { token: b, method: "PATCH", body: { clientMessageId, failed: true } })).status, 404, "only the sender's own");

      const picture = await uploaded(randomBytes(2_000));
      const pdf = await uploaded(randomBytes(3_000));
      const unfinished = (await init(a, DIRECT_AB, randomBytes(5))).upload;
      const notReady = await post({ clientMessageId, fileIds: [picture.id, unfinished.id] });
      assert.deepEqual([notReady.status, notReady.body.error], [409, "file_not_ready"]);
      const images = [{ fileId: picture.id, imageWidth: 40, imageHeight: 30, imagePreview: "AAAA" }];
      const final = await post({ clientMessageId, quoteMessageId: null, fileIds: [picture.id, pdf.id], text: "看看", images });
      assert.equal(final.status, 200);
      const message = final.body.message;
      assert.deepEqual([message.id, message.seq, message.text], [placeholder.id, placeholder.seq, "看看"]);
      assert.deepEqual(
        message.files.map((f: Record<string, unknown>) => [f.id, f.imageWidth, f.imageHeight, f.imagePreview]),
        [[picture.id, 40, 30, "AAAA"], [pdf.id, 0, 0, ""]],
      );
      assert.equal(message.files[0].blake3, digestOf(picture.plain));
      const changed = await nextNewMessage(socketB);
      assert.equal(changed.id, placeholder.id);
      assert.equal((changed.payload!.body.value as { fileId: string }).fileId, picture.id);
      assert.equal((await post({ clientMessageId, fileIds: [picture.id, pdf.id] })).body.message.id, placeholder.id, "a repeated final post");
      assert.equal((await post({ clientMessageId, pendingFiles })).body.message.files[0].id, picture.id, "a late placeholder repeat answers the final message");
      assert.ok(await socketB.silent(200), "no repeat is pushed");

      const posts = (await s.control.messagePosts()).filter((p) => p.clientMessageId === clientMessageId).map((p) => p.kind);
      assert.deepEqual(posts, ["placeholder", "placeholder", "final", "final", "final", "placeholder"]);
    });

    test("a file must be the sender's own complete upload in that conversation", async () => {
      const others = await uploaded(randomBytes(10), DIRECT_AB, b);
      const elsewhere = await uploaded(randomBytes(10), GROUP, a);
      for (const [name, id] of [["another sender's", others.id], ["another conversation's", elsewhere.id], ["unknown", crypto.randomUUID()]] as const) {
        const res = await post({ clientMessageId: crypto.randomUUID(), fileIds: [id] });
        assert.deepEqual([res.status, res.body.error], [409, "file_not_ready"], name);
      }
    });

    test("a voice message names one file and its duration", async () => {
      const clip = await uploaded(randomBytes(1_000));
      const clientMessageId = crypto.randomUUID();
      const bad = await post({ clientMessageId, fileId: clip.id });
      assert.equal(bad.status, 400, "no duration");
      const res = await post({ clientMessageId, quoteMessageId: null, fileId: clip.id, voiceDurationMs: 3_200 });
      assert.equal(res.status, 200);
      assert.deepEqual([res.body.message.files.length, res.body.message.files[0].voiceDurationMs], [1, 3_200]);
      assert.equal((await post({ clientMessageId, fileId: clip.id, voiceDurationMs: 3_200 })).body.message.id, res.body.message.id);
      assert.equal((await nextNewMessage(socketB)).id, res.body.message.id);
      const logged = (await s.control.messagePosts()).filter((p) => p.clientMessageId === clientMessageId && p.kind === "voice");
      assert.deepEqual(logged.map((p) => [p.fileIds, p.voiceDurationMs]), [[[clip.id], 3_200], [[clip.id], 3_200]], "the log keeps each post's duration");
    });

    test("a restricted group refuses a plain member's non-media placeholder and final post", async () => {
      const picture = await uploaded(randomBytes(10), GROUP, c);
      await s.control.groupSettings({ conversationId: GROUP, fileSharingRestricted: true });
      try {
        const placeholder = await post({ clientMessageId: crypto.randomUUID(), pendingFiles }, c, GROUP);
        assert.deepEqual([placeholder.status, placeholder.body.error], [403, "group_file_sharing_restricted"]);
        const final = await post({ clientMessageId: crypto.randomUUID(), fileIds: [picture.id] }, c, GROUP);
        assert.deepEqual([final.status, final.body.error], [403, "group_file_sharing_restricted"], "a.bin is no picture");
        assert.equal((await post({ clientMessageId: crypto.randomUUID(), pendingFiles: [pendingFiles[0]] }, c, GROUP)).status, 200);
      } finally {
        await s.control.groupSettings({ conversationId: GROUP, fileSharingRestricted: false });
      }
    });
  });
});
