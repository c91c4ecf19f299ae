import { create, toBinary, type MessageInitShape } from "@bufbuild/protobuf";
import { describe, expect, it } from "vitest";
import { decode_envelope, encode_envelope } from "./envelope";
import {
  EnvelopeSchema,
  FileDescriptorSchema,
  WebRtcSignalSchema,
} from "../gen/quorvin/v1/envelope_pb";
import { notice_from_envelope } from "./realtime-notices";

type EnvelopeInit = MessageInitShape<typeof EnvelopeSchema>;

/** Through the wire and back, as a frame arrives. */
function notice(init: EnvelopeInit) {
  const bytes = toBinary(EnvelopeSchema, create(EnvelopeSchema, { protocolVersion: 1, ...init }));
  return notice_from_envelope(decode_envelope(bytes));
}

function receipt(value: Record<string, unknown>): EnvelopeInit {
  return { body: { case: "receipt", value } } as EnvelopeInit;
}

const above_2_53 = 2n ** 53n + 1n;

describe("envelope frames", () => {
  it("encodes the client's bodies with protocol version 1 and an empty sender device", () => {
    const signal = decode_envelope(
      encode_envelope({ case: "webRtcSignal", conversationId: "c1", targetDeviceId: "d2", transferId: "t1", kind: "offer", payload: "{}" }),
    );
    expect(signal.protocolVersion).toBe(1);
    expect(signal.body).toMatchObject({
      case: "webRtcSignal",
      value: { conversationId: "c1", targetDeviceId: "d2", senderDeviceId: "", transferId: "t1", kind: "offer", payload: "{}" },
    });
    const auth = decode_envelope(encode_envelope({ case: "authenticate", accessToken: "tok" }));
    expect(auth.body).toMatchObject({ case: "authenticate", value: { accessToken: "tok" } });
  });

  it("refuses bytes that are not an envelope", () => {
    expect(() => decode_envelope(new Uint8Array([0x0a, 0x05, 0x01]))).toThrow();
    expect(() => decode_envelope(new Uint8Array([0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff]))).toThrow();
  });
});

describe("notices from envelopes", () => {
  it.each<[string, EnvelopeInit]>([
    ["no body", {}],
    ["hello", { body: { case: "hello", value: { minimumVersion: 1, maximumVersion: 1 } } }],
    ["error", { body: { case: "error", value: { code: "x", message: "y" } } }],
    ["an unknown receipt kind", receipt({ kind: "DELIVERED", conversationId: "c1" })],
    ["a receipt without kind", receipt({ conversationId: "c1" })],
  ])("%s gives no notice", (_name, init) => {
    expect(notice(init)).toBeNull();
  });

  it.each<[string, Record<string, unknown>, unknown]>([
    ["READ", { kind: "READ", conversationId: "c1", recipientUserId: "u2", seq: above_2_53 },
      { type: "receipt", conversationId: "c1", userId: "u2", seq: "9007199254740993" }],
    ["RECALL", { kind: "RECALL", conversationId: "c1", messageId: "m1", occurredAt: "2026-01-01T00:00:00.000Z" },
      { type: "messageRecalled", conversationId: "c1", messageId: "m1", recalledAt: "2026-01-01T00:00:00.000Z" }],
    ["DELETE", { kind: "DELETE", conversationId: "c1", messageId: "m1" }, { type: "messageDeleted", conversationId: "c1", messageId: "m1" }],
    ["PINS", { kind: "PINS", conversationId: "c1", messageId: "m1" }, { type: "pinsChanged", conversationId: "c1" }],
    ["REACTIONS", { kind: "REACTIONS", conversationId: "c1", messageId: "m1" }, { type: "reactionsChanged", conversationId: "c1", messageId: "m1" }],
    ["RETENTION", { kind: "RETENTION", conversationId: "c1", messageId: "m1", seq: 3n }, { type: "retentionChanged", conversationId: "c1" }],
    ["RETENTION_SET", { kind: "RETENTION_SET", conversationId: "c1", messageId: "m1", seq: above_2_53, occurredAt: "2026-02-01T00:00:00Z" },
      { type: "retentionChanged", conversationId: "c1", messageId: "m1", expiresAt: "2026-02-01T00:00:00Z", retentionVersion: "9007199254740993" }],
    ["RETENTION_SET without expiry", { kind: "RETENTION_SET", conversationId: "c1", messageId: "m1", seq: 4n },
      { type: "retentionChanged", conversationId: "c1", messageId: "m1", expiresAt: null, retentionVersion: "4" }],
  ])("receipt %s", (_kind, value, expected) => {
    expect(notice(receipt(value))).toStrictEqual(expected);
  });

  it("maps typing, profile, presence, contacts and signals", () => {
    expect(notice({ body: { case: "typing", value: { conversationId: "c1", userId: "u2", active: true } } })).toStrictEqual({
      type: "typing", conversationId: "c1", userId: "u2", active: true,
    });
    expect(notice({ body: { case: "profileUpdated", value: { userId: "u2", displayName: "陈明远", avatarId: 1002 } } })).toStrictEqual({
      type: "profileUpdated", userId: "u2", displayName: "陈明远", avatarId: 1002,
    });
    expect(notice({ body: { case: "contactsChanged", value: { presence: { userId: "u2" } } } })).toStrictEqual({
      type: "presenceChanged", userId: "u2", online: false, groupOnlineCounts: {},
    });
    const counts = notice({
      body: { case: "contactsChanged", value: { presence: { userId: "u2", online: true, groupOnlineCounts: { g1: 3, ["__proto__"]: 2 } } } },
    }) as { groupOnlineCounts: Record<string, number> };
    expect(counts.groupOnlineCounts.g1).toBe(3);
    expect(Object.getPrototypeOf(counts.groupOnlineCounts)).toBe(Object.prototype);
    expect(notice({ body: { case: "contactsChanged", value: { conversationId: "c9" } } })).toStrictEqual({ type: "contactsChanged", conversationId: "c9" });
    expect(notice({ body: { case: "contactsChanged", value: {} } })).toStrictEqual({ type: "contactsChanged" });
    const signal = { conversationId: "c1", targetDeviceId: "d1", senderDeviceId: "d2", transferId: "t1", kind: "answer", payload: '{"sdp":"x"}' };
    expect(notice({ body: { case: "webRtcSignal", value: create(WebRtcSignalSchema, signal) } })).toStrictEqual({ type: "webrtc", signal });
    expect(notice({ body: { case: "authenticated", value: { userId: "u1", deviceId: "d1" } } })).toStrictEqual({ type: "authenticated" });
  });
});

describe("message notices", () => {
  const header = {
    id: "m1", conversationId: "c1", senderUserId: "u2", senderDeviceId: "d2", clientMessageId: "k1",
    seq: above_2_53, acceptedAt: "2026-01-01T08:00:00.000Z",
  };
  function message(extra: Record<string, unknown>) {
    return notice({ body: { case: "newMessage", value: { ...header, ...extra } } } as EnvelopeInit) as {
      type: string; groupSenderName?: string; groupName?: string; message: Record<string, unknown>;
    };
  }

  it("builds the record of a plain text message with exact seq", () => {
    const n = message({ payload: { body: { case: "plain", value: new TextEncoder().encode("你好，世界") } } });
    expect(n).toStrictEqual({
      type: "message",
      message: {
        id: "m1", conversationId: "c1", senderUserId: "u2", senderDeviceId: "d2", clientMessageId: "k1",
        acceptedAt: "2026-01-01T08:00:00.000Z", seq: "9007199254740993", quote: null, payloadKind: "PLAIN",
        files: [], file: null, text: "你好，世界", encryptedPayload: null,
      },
    });
  });

  it("passes group names only when set, and the quote", () => {
    const quote = { messageId: "m0", seq: "12", senderUserId: "u1", senderName: "林晓雨", kind: "TEXT", summary: "早", recalled: true };
    const n = message({ groupSenderName: "晓雨", groupName: "产品讨论组", quote });
    expect(n.groupSenderName).toBe("晓雨");
    expect(n.groupName).toBe("产品讨论组");
    expect(n.message).toMatchObject({ groupSenderName: "晓雨", quote, payloadKind: "PLAIN", text: null, files: [] });
    expect("groupName" in n.message).toBe(false);
    const bare = message({});
    expect(Object.keys(bare)).toEqual(["type", "message"]);
    expect("groupSenderName" in bare.message).toBe(false);
  });

  it("keeps encrypted bytes out of the record", () => {
    const n = message({ payload: { body: { case: "encrypted", value: new Uint8Array([1, 2, 3]) } } });
    expect(n.message).toMatchObject({ payloadKind: "ENCRYPTED", text: null, encryptedPayload: null, files: [], file: null });
  });

  it("turns a file with two additional files into three attachment records", () => {
    const descriptor = (id: string, text = "") =>
      create(FileDescriptorSchema, {
        fileId: id, filename: `${id}.png`, size: 2n ** 40n + 3n, mime: "image/png",
        blake3: new Uint8Array([0xfb, 0xff, 0xfe]), chunkSize: 5_242_880n, chunkCount: 2n,
        noncePrefix: new Uint8Array([0, 1, 2, 3, 4, 5, 6, 7]), encryptionVersion: 1, voiceDurationMs: 0,
        imageWidth: 640, imageHeight: 480, imagePreview: "AAAA", text,
        keyEnvelopes: [{ deviceId: "d1", ephemeralPublicKey: new Uint8Array([0xff]), wrappedKey: new Uint8Array([0x3e, 0x3f]), nonce: new Uint8Array(12) }],
      });
    const first = descriptor("f1", "看这个");
    first.additionalFiles = [descriptor("f2", "ignored"), descriptor("f3")];
    const n = message({ payload: { body: { case: "file", value: first } } });
    const files = n.message.files as Record<string, unknown>[];
    expect(files.map((f) => f.id)).toEqual(["f1", "f2", "f3"]);
    expect(n.message.file).toStrictEqual(files[0]);
    expect(n.message).toMatchObject({ payloadKind: "FILE", text: "看这个" });
    expect(files[0]).toStrictEqual({
      id: "f1", conversationId: "c1", filename: "f1.png", size: "1099511627779", mime: "image/png",
      chunkSize: 5_242_880, chunkCount: 2, blake3: "-__-", noncePrefix: "AAECAwQFBgc",
      encryptionVersion: 1, voiceDurationMs: 0, imageWidth: 640, imageHeight: 480, imagePreview: "AAAA",
      keyEnvelopes: [{ deviceId: "d1", ephemeralPublicKey: "_w", wrappedKey: "Pj8", nonce: "AAAAAAAAAAAAAAAA" }],
    });
  });

  it("has a null text for a file message without text", () => {
    const n = message({ payload: { body: { case: "file", value: { fileId: "f1" } } } });
    expect(n.message).toMatchObject({ payloadKind: "FILE", text: null });
    expect((n.message.files as unknown[]).length).toBe(1);
  });
});
